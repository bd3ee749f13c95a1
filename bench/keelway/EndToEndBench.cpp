// End-to-end delivered messages per second through keelway-host (libkeelway.so over dlopen),
// techniques 0 and 2 with 1, 3 and 5 instances and as many send threads, 1 KB order-entry
// payloads; beside plain SQLite inserts of the same bodies into queue databases of the same
// schema and settings from the same number of threads (for technique 2 each body is first
// compressed with plain zlib), committed one row at a time and 64 rows per transaction, each
// timed up to its closed database as Keelway is up to its stop. Writes the figures as a gnuplot
// data file when asked.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/common/CBenchRow.h"
#include "bench/common/CPlainDeflater.h"
#include "bench/common/CPlainQueueInserter.h"
#include "mq/CMqQueueManager.h"
#include "platform/AutoResetEvent.h"
#include "platform/ChildProcess.h"
#include "platform/Console.h"
#include "platform/HighResolutionClock.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessPaths.h"
#include "platform/Thread.h"
#include "tools/keelway-host/CPayloadSource.h"

using keelway::bench::CBenchRow;
using keelway::platform::Console;
using keelway::platform::PrivateFiles;

namespace {

constexpr uint32_t kPayloadBytes = 1024;
// Host threads of keelway-host. The payloads come from a file made beforehand, and the host
// builds its records before the clock starts, so the measured time is the calls.
constexpr uint32_t kHostThreads = 4;
// The host-thread study (technique 0, five instances): one host thread against the batched
// limit, and 16 host threads against 8.
constexpr uint32_t kOneHostThread = 1;
constexpr double kOneHostThreadTarget = 0.7;
constexpr uint32_t kManyHostThreads[] = {8, 16};
constexpr double kScalingTarget = 0.9;
// Rows per transaction of the batched plain limit.
constexpr int kBatchRows = 64;
// Keelway against the batched limit, where a target is set.
constexpr double kRatioTarget = 0.75;
// Technique 0 with five instances, where the queue store's commits bound the rate.
constexpr double kFiveInstanceTarget = 0.9;

struct Options {
    std::string strHost;
    std::string strStoreRoot;
    std::string strWorkDir;
    std::string strDataFile;
    std::string strLabel = "disk";
    uint64_t nPerInstance = 2000;
    int nRepeat = 3;  // runs of each side, taken in turn; the median counts
    std::string strPayloadFile;          // one payload a line, as many as the largest run sends
    std::vector<std::string> vPayloads;  // the same lines
};

[[noreturn]] void Fail(const std::string& text) {
    Console::WriteStdout("keelway_e2e_bench: " + text + "\n");
    Console::ExitProcess(2);
}

// Messages per second of one keelway-host run; 0 when the run failed.
double KeelwayRun(const Options& options, int technique, int instances, uint32_t hostThreads = kHostThreads) {
    const std::string tag = "t" + std::to_string(technique) + "n" + std::to_string(instances) + "h" +
                            std::to_string(hostThreads);
    const std::string json = options.strWorkDir + "/" + tag + ".json";
    std::vector<std::string> argv = {options.strHost, "-t", std::to_string(instances), "-c", std::to_string(technique),
                                     "-n", std::to_string(options.nPerInstance * static_cast<uint64_t>(instances)),
                                     "--payload-file", options.strPayloadFile, "-T", std::to_string(hostThreads), "--purge", "--progress", "none",
                                     "--json", json, "-w", options.strWorkDir + "/host", "--store-root",
                                     options.strStoreRoot};
    for (int i = 1; i <= instances; ++i) {
        argv.push_back("-i");
        argv.push_back(std::to_string(i) + ":.\\private$\\e2e_" + tag + "_" + std::to_string(i) + ":1");
    }
    keelway::platform::ChildProcess::Options child;
    child.stdoutPath = options.strWorkDir + "/" + tag + ".out";
    child.stderrPath = options.strWorkDir + "/" + tag + ".err";
    const int code = keelway::platform::ChildProcess::Run(argv, child);
    std::string text;
    if (code != 0 || !PrivateFiles::ReadWholeFile(json, &text)) {
        Console::WriteStdout("keelway-host failed (exit " + std::to_string(code) + "), see " + child.stdoutPath + "\n");
        return 0.0;
    }
    nlohmann::json summary = nlohmann::json::parse(text, nullptr, false);
    if (summary.is_discarded() || !summary.value("passed", false)) return 0.0;
    return summary.value("messages_per_second", 0.0);
}

struct Inserter {
    const std::vector<std::string>* pBodies = nullptr;
    keelway::bench::CPlainQueueInserter cQueue;
    bool bCompress = false;
    keelway::platform::AutoResetEvent* pGo = nullptr;
    std::atomic<bool> bFailed{false};
};

int InserterProc(void* parameter) {
    auto* work = static_cast<Inserter*>(parameter);
    keelway::bench::CPlainDeflater deflater;
    std::vector<uint8_t> compressed;
    work->pGo->Wait();
    for (const std::string& body : *work->pBodies) {
        bool ok;
        if (work->bCompress) {
            ok = deflater.Compress(body.data(), body.size(), &compressed) &&
                 work->cQueue.Insert(compressed.data(), compressed.size());
        } else {
            ok = work->cQueue.Insert(body.data(), body.size());
        }
        if (!ok) work->bFailed = true;
    }
    if (!work->cQueue.Finish()) work->bFailed = true;
    // Closing folds the WAL into the database, as the library's stop does inside its timed run.
    work->cQueue.Close();
    return 0;
}

// Inserts per second of the plain limit: thread i inserts the bodies keelway-host sends to
// instance i, taken out before the clock starts. The host splits the messages over its threads
// in order, takes the payload lines in turn, and host thread t sends its i-th message to
// instance (i + t) mod instances.
double PlainRun(const Options& options, int technique, int instances, int rowsPerTransaction,
                uint32_t hostThreads = kHostThreads) {
    const uint64_t total = options.nPerInstance * static_cast<uint64_t>(instances);
    const std::vector<std::string>& lines = options.vPayloads;
    std::vector<std::vector<std::string>> bodies(static_cast<size_t>(instances));
    uint64_t offset = 0;
    for (uint32_t t = 0; t < hostThreads; ++t) {
        const uint64_t count = total / hostThreads + (t < total % hostThreads ? 1 : 0);
        for (uint64_t i = 0; i < count; ++i) {
            bodies[(i + t) % static_cast<uint64_t>(instances)].push_back(lines[(offset + i) % lines.size()]);
        }
        offset += count;
    }
    keelway::mq::CMqQueueManager manager(options.strStoreRoot);
    std::vector<std::unique_ptr<Inserter>> work;
    std::vector<keelway::platform::AutoResetEvent> go(static_cast<size_t>(instances));
    std::vector<std::unique_ptr<keelway::platform::Thread>> threads;
    for (int i = 0; i < instances; ++i) {
        const std::string path = ".\\private$\\plain_t" + std::to_string(technique) + "n" + std::to_string(instances) +
                                 "_" + std::to_string(i + 1);
        manager.PurgeQueue(path);
        auto item = std::make_unique<Inserter>();
        item->pBodies = &bodies[static_cast<size_t>(i)];
        item->bCompress = technique == 2;
        item->pGo = &go[static_cast<size_t>(i)];
        std::string error;
        if (!item->cQueue.Open(options.strStoreRoot, path, &error)) Fail(error);
        item->cQueue.SetRowsPerTransaction(rowsPerTransaction);
        work.push_back(std::move(item));
    }
    for (auto& item : work) {
        threads.push_back(keelway::platform::Thread::Start(&InserterProc, item.get(), 0));
        if (!threads.back()) Fail("cannot start an insert thread");
        threads.back()->WaitUntilRunning();
    }
    const uint64_t start = keelway::platform::HighResolutionClock::Nanoseconds();
    for (auto& event : go) event.Set();
    for (auto& thread : threads) thread->Join();
    const double seconds = static_cast<double>(keelway::platform::HighResolutionClock::Nanoseconds() - start) / 1e9;
    for (auto& item : work) {
        if (item->bFailed) Fail("a plain insert failed");
    }
    return seconds > 0 ? static_cast<double>(total) / seconds : 0.0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Keelway's runs: a failed run (0) is shown as such, not hidden by the median.
double MedianOfRuns(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end()) > 0 ? Median(values) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    using keelway::platform::ProcessPaths;
    options.strHost = ProcessPaths::DirectoryOf(ProcessPaths::ExecutablePath()) + "/keelway-host";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&arg](const char* name) { return arg.substr(std::string(name).size()); };
        if (arg.rfind("--host=", 0) == 0) options.strHost = value("--host=");
        else if (arg.rfind("--store-root=", 0) == 0) options.strStoreRoot = value("--store-root=");
        else if (arg.rfind("--workdir=", 0) == 0) options.strWorkDir = value("--workdir=");
        else if (arg.rfind("--data=", 0) == 0) options.strDataFile = value("--data=");
        else if (arg.rfind("--label=", 0) == 0) options.strLabel = value("--label=");
        else if (arg.rfind("--per-instance=", 0) == 0) options.nPerInstance = std::stoull(value("--per-instance="));
        else if (arg.rfind("--repeat=", 0) == 0) options.nRepeat = std::max(1, std::stoi(value("--repeat=")));
        else Fail("unknown option " + arg + " (--host= --store-root= --workdir= --data= --label= --per-instance= --repeat=)");
    }
    if (options.strWorkDir.empty()) options.strWorkDir = PrivateFiles::MakeTemporaryDirectory("keelway-e2e-bench-");
    PrivateFiles::CreateDirectories(options.strWorkDir);
    if (options.strStoreRoot.empty()) options.strStoreRoot = options.strWorkDir + "/store";
    PrivateFiles::CreateDirectories(options.strStoreRoot);

    // Order-entry text without line ends, one different payload for every message of a run.
    keelway::host::CPayloadSource source(kPayloadBytes);
    std::string file;
    for (uint64_t m = 0; m < options.nPerInstance * 5; ++m) {
        std::string payload;
        source.Payload(0, 0, m, &payload);
        file += payload;
        file += '\n';
        options.vPayloads.push_back(std::move(payload));
    }
    options.strPayloadFile = options.strWorkDir + "/payloads.txt";
    if (!PrivateFiles::WriteWholeFile(options.strPayloadFile, file)) Fail("cannot write " + options.strPayloadFile);

    std::string data = "# send_threads technique0 plain_inserts technique2 plain_zlib_inserts plain_batched"
                       " plain_zlib_batched (messages/s, " + options.strLabel + ")\n";
    for (int instances : {1, 3, 5}) {
        double rates[6] = {};
        for (int technique : {0, 2}) {
            Console::WriteStdout("end to end (" + options.strLabel + "): technique " + std::to_string(technique) + ", " +
                                 std::to_string(instances) + " instance(s) ...\n");
            std::vector<double> keelways, plains, batched;
            for (int run = 0; run < options.nRepeat; ++run) {
                keelways.push_back(KeelwayRun(options, technique, instances));
                plains.push_back(PlainRun(options, technique, instances, 1));
                batched.push_back(PlainRun(options, technique, instances, kBatchRows));
            }
            const double keelway = MedianOfRuns(keelways);
            const double plain = Median(plains);
            const double batch = Median(batched);
            rates[technique == 0 ? 0 : 2] = keelway;
            rates[technique == 0 ? 1 : 3] = plain;
            rates[technique == 0 ? 4 : 5] = batch;
            const std::string what = "end to end 1 KB, technique " + std::to_string(technique) + ", " +
                                     std::to_string(instances) + " instance(s)/send thread(s), " + options.strLabel;
            // Targets: 1 and 5 instances, and technique 2 (against plain zlib and batched inserts).
            const bool goal = instances != 3 || technique == 2;
            const double target = !goal ? 0.0 : instances == 5 && technique == 0 ? kFiveInstanceTarget : kRatioTarget;
            CBenchRow::Print(what + ", against " + std::to_string(kBatchRows) + " rows per transaction", "msg/s",
                             keelway, batch, target, CBenchRow::Goal::AtLeast);
            CBenchRow::Print(what + ", against one commit per row", "msg/s", keelway, plain);
        }
        char line[200];
        std::snprintf(line, sizeof(line), "%d %.0f %.0f %.0f %.0f %.0f %.0f\n", instances, rates[0], rates[1], rates[2],
                      rates[3], rates[4], rates[5]);
        data += line;
    }
    // Host threads, technique 0, five instances. Each side runs in turn, the medians count.
    {
        constexpr int kInstances = 5;
        Console::WriteStdout("end to end (" + options.strLabel + "): host threads 1, 8 and 16, 5 instances ...\n");
        std::vector<double> one, batched, rates[2];
        for (int run = 0; run < options.nRepeat; ++run) {
            one.push_back(KeelwayRun(options, 0, kInstances, kOneHostThread));
            batched.push_back(PlainRun(options, 0, kInstances, kBatchRows, kOneHostThread));
            for (size_t i = 0; i < 2; ++i) rates[i].push_back(KeelwayRun(options, 0, kInstances, kManyHostThreads[i]));
        }
        const std::string what = "end to end 1 KB, technique 0, 5 instances/send threads, " + options.strLabel;
        CBenchRow::Print(what + ", one host thread, against " + std::to_string(kBatchRows) + " rows per transaction",
                         "msg/s", MedianOfRuns(one), Median(batched), kOneHostThreadTarget, CBenchRow::Goal::AtLeast);
        CBenchRow::Print(what + ", 16 host threads against 8", "msg/s", MedianOfRuns(rates[1]), MedianOfRuns(rates[0]),
                         kScalingTarget, CBenchRow::Goal::AtLeast);
    }
    if (!options.strDataFile.empty() && !PrivateFiles::WriteWholeFile(options.strDataFile, data)) {
        Fail("cannot write " + options.strDataFile);
    }
    return 0;
}
