// Sends per second of 1 KB express messages through the queue manager, beside plain SQLite
// inserts of the same rows with the same schema, settings and thread count: WAL with
// synchronous=NORMAL, each insert under an exclusive flock on the lock file beside the database,
// automatic checkpoints off and a passive checkpoint under the lock once the WAL holds
// CMqQueueStore::kCheckpointFrames frames. Prints both and their ratio at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mq/CMqQueueManager.h"
#include "mq/store/CMqQueueStore.h"
#include "mq/CMqText.h"
#include "platform/Clock.h"
#include "platform/CriticalSection.h"
#include "platform/FileLock.h"
#include "platform/PrivateFiles.h"
#include "platform/ScopedLock.h"

using namespace keelway::mq;
using keelway::platform::PrivateFiles;

namespace {

constexpr size_t kBodyBytes = 1024;

// The same tables and settings the queue manager uses for each queue.
const char* const kSchema =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0;"
    "CREATE TABLE IF NOT EXISTS queue_info(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS messages("
    " arrival INTEGER PRIMARY KEY AUTOINCREMENT,"
    " priority INTEGER NOT NULL CHECK (priority BETWEEN 0 AND 7),"
    " delivery INTEGER NOT NULL CHECK (delivery IN (0, 1)),"
    " label TEXT NOT NULL, app_specific INTEGER NOT NULL, body BLOB NOT NULL, sent_time INTEGER NOT NULL,"
    " time_to_reach_queue INTEGER, time_to_be_received INTEGER, expires_at INTEGER, destination TEXT);"
    "CREATE INDEX IF NOT EXISTS messages_order ON messages(priority DESC, arrival);"
    "CREATE INDEX IF NOT EXISTS messages_expiry ON messages(expires_at) WHERE expires_at IS NOT NULL;";

std::string g_root;
keelway::platform::CriticalSection g_csRates;
std::map<std::string, double> g_rates;  // benchmark name -> items per second

std::string Root() {
    if (g_root.empty()) g_root = PrivateFiles::MakeTemporaryDirectory("keelway-mq-bench-");
    return g_root;
}

void Record(const std::string& name, double rate) {
    keelway::platform::ScopedLock lock(g_csRates);
    g_rates[name] = rate;
}

// ---- queue manager ----------------------------------------------------------------------

std::unique_ptr<CMqQueueManager> g_pMq;
std::vector<MqQueueHandle> g_queues(8, kMqNullHandle);

void QueueManagerSends(benchmark::State& state) {
    const int thread = state.thread_index();
    if (thread == 0) {
        g_pMq = std::make_unique<CMqQueueManager>(Root() + "/mq-" + std::to_string(state.threads()));
        for (int i = 0; i < state.threads(); ++i) {
            std::string path = ".\\private$\\bench" + std::to_string(i);
            g_pMq->CreateQueue(path);
            std::u16string format = CMqText::ToUtf16("DIRECT=OS:" + path);
            g_pMq->MQOpenQueue(format.c_str(), MQ_SEND_ACCESS, MQ_DENY_NONE, &g_queues[i]);
        }
    }
    std::string body(kBodyBytes, 'k');
    std::u16string label = u"ZAZ_KEELWAY_LIFELINE";
    MqPropId ids[5] = {PROPID_M_BODY, PROPID_M_LABEL, PROPID_M_APPSPECIFIC, PROPID_M_PRIORITY, PROPID_M_DELIVERY};
    MqPropVariant values[5] = {};
    values[0].vt = VT_VECTOR | VT_UI1;
    values[0].caub.count = kBodyBytes;
    values[0].caub.data = reinterpret_cast<uint8_t*>(body.data());
    values[1].vt = VT_LPWSTR;
    values[1].pwszVal = label.data();
    values[2].vt = VT_UI4;
    values[2].ulVal = 51;
    values[3].vt = VT_UI1;
    values[3].bVal = 3;
    values[4].vt = VT_UI1;
    values[4].bVal = MQMSG_DELIVERY_EXPRESS;
    MqMessageProps props{5, ids, values, nullptr};
    int64_t sent = 0;
    for (auto _ : state) {
        MqQueueHandle queue = g_queues[thread];
        if (MqFailed(g_pMq->MQSendMessage(queue, &props, nullptr))) state.SkipWithError("send failed");
        // Express sends return before their group is committed: the closing of the handle,
        // which commits what waits, is part of the measured time.
        if (++sent == static_cast<int64_t>(state.max_iterations)) g_pMq->MQCloseQueue(queue);
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- plain SQLite -----------------------------------------------------------------------

int NoteFrames(void* frames, sqlite3*, const char*, int count) {
    *static_cast<int*>(frames) = count;
    return SQLITE_OK;
}

void PlainSqliteInserts(benchmark::State& state) {
    const int thread = state.thread_index();
    const std::string dir = Root() + "/plain-" + std::to_string(state.threads());
    PrivateFiles::CreateDirectories(dir);
    // Each thread its own database, as each queue is its own file.
    const std::string file = dir + "/plain" + std::to_string(thread) + ".db";
    keelway::platform::FileLock lock;
    if (!lock.Open(file + CMqQueueStore::kLockSuffix)) state.SkipWithError("lock file");
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, 30000);
    lock.Lock();
    sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    lock.Unlock();
    int frames = 0, checkpointed = 0;
    sqlite3_wal_hook(db, NoteFrames, &frames);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO messages(priority, delivery, label, app_specific, body, sent_time,"
                       " time_to_reach_queue, time_to_be_received, expires_at, destination)"
                       " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                       -1, &insert, nullptr);
    std::string body(kBodyBytes, 'k');
    const std::string label = "ZAZ_KEELWAY_LIFELINE";
    for (auto _ : state) {
        lock.Lock();
        sqlite3_bind_int(insert, 1, 3);
        sqlite3_bind_int(insert, 2, 0);
        sqlite3_bind_text(insert, 3, label.data(), static_cast<int>(label.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 4, 51);
        sqlite3_bind_blob(insert, 5, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 6, keelway::platform::Clock::SecondsSince1970());
        if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
        sqlite3_reset(insert);
        if (frames < checkpointed) checkpointed = 0;
        if (frames - checkpointed >= CMqQueueStore::kCheckpointFrames) {
            sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &frames, &checkpointed);
        }
        lock.Unlock();
    }
    state.SetItemsProcessed(state.iterations());
    sqlite3_finalize(insert);
    lock.Lock();
    sqlite3_close(db);
    lock.Unlock();
}

// Collects items per second of every finished run for the summary.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) Record(run.benchmark_name(), it->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(QueueManagerSends)->Threads(1)->Threads(5)->UseRealTime()->MinTime(2.0);
BENCHMARK(PlainSqliteInserts)->Threads(1)->Threads(5)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-28s %14s %14s %8s\n", "1 KB express sends", "queue manager", "plain SQLite", "ratio");
    for (int threads : {1, 5}) {
        double mq = 0, plain = 0;
        for (const auto& entry : g_rates) {
            if (entry.first.rfind("QueueManagerSends", 0) == 0 && entry.first.find("threads:" + std::to_string(threads)) != std::string::npos) mq = entry.second;
            if (entry.first.rfind("PlainSqliteInserts", 0) == 0 && entry.first.find("threads:" + std::to_string(threads)) != std::string::npos) plain = entry.second;
        }
        std::printf("%d thread(s), %d queue(s)%*s %12.0f/s %12.0f/s %8.2f\n", threads, threads, threads == 1 ? 7 : 5, "",
                    mq, plain, plain > 0 ? mq / plain : 0.0);
    }
    g_pMq.reset();
    PrivateFiles::RemoveTree(Root());
    benchmark::Shutdown();
    return 0;
}
