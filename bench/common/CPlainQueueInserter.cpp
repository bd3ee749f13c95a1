#include "bench/common/CPlainQueueInserter.h"

#include <sqlite3.h>

#include <vector>

#include "mq/CMqQueueManager.h"
#include "platform/Clock.h"

namespace keelway::bench {

namespace {

// The queue manager's settings for an express commit, by the journal its database was made
// with: WAL commits at synchronous=NORMAL, a rollback journal needs FULL to survive power loss.
const char* const kWalSettings = "PRAGMA synchronous=NORMAL;";
const char* const kRollbackSettings = "PRAGMA journal_mode=PERSIST; PRAGMA synchronous=FULL;";

std::string ReadJournalMode(sqlite3* db) {
    std::string mode;
    sqlite3_stmt* pragma = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &pragma, nullptr) == SQLITE_OK &&
        sqlite3_step(pragma) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(pragma, 0);
        if (text != nullptr) mode = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(pragma);
    return mode;
}

}  // namespace

CPlainQueueInserter::~CPlainQueueInserter() { Close(); }

bool CPlainQueueInserter::Open(const std::string& storeRoot, const std::string& queuePath, std::string* error) {
    Close();
    keelway::mq::CMqQueueManager manager(storeRoot);
    keelway::mq::MqResult created = manager.CreateQueue(queuePath);
    if (keelway::mq::MqFailed(created)) {
        *error = "cannot create " + queuePath + ": " + keelway::mq::CMqQueueManager::ResultText(created);
        return false;
    }
    std::vector<keelway::mq::MqQueueListing> queues;
    manager.ListQueues(queues);
    const std::string name = queuePath.substr(queuePath.rfind('\\') + 1);
    std::string file;
    for (const auto& queue : queues) {
        if (!queue.outgoing && queue.name == name) file = queue.file;
    }
    if (file.empty()) {
        *error = "no database for " + queuePath;
        return false;
    }
    bool opened = sqlite3_open_v2(file.c_str(), &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK;
    if (opened) m_strJournalMode = ReadJournalMode(m_pDb);
    const char* settings = m_strJournalMode == "wal" ? kWalSettings : kRollbackSettings;
    if (!opened || sqlite3_exec(m_pDb, settings, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(m_pDb,
                           "INSERT INTO messages(priority, delivery, label, app_specific, body, sent_time,"
                           " time_to_reach_queue, time_to_be_received, expires_at, destination)"
                           " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                           -1, &m_pInsert, nullptr) != SQLITE_OK) {
        *error = std::string("cannot open ") + file + ": " + (m_pDb ? sqlite3_errmsg(m_pDb) : "out of memory");
        Close();
        return false;
    }
    sqlite3_busy_timeout(m_pDb, 30000);
    return true;
}

bool CPlainQueueInserter::Insert(const void* body, size_t length) {
    static const char kLabel[] = "ZAZ_KEELWAY_LIFELINE";
    if (m_nRowsPerTransaction > 1 && m_nRowsInTransaction == 0 &&
        sqlite3_exec(m_pDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return false;
    }
    sqlite3_bind_int(m_pInsert, 1, 3);
    sqlite3_bind_int(m_pInsert, 2, 0);  // express
    sqlite3_bind_text(m_pInsert, 3, kLabel, sizeof(kLabel) - 1, SQLITE_STATIC);
    sqlite3_bind_int64(m_pInsert, 4, 51);
    sqlite3_bind_blob(m_pInsert, 5, body, static_cast<int>(length), SQLITE_STATIC);
    sqlite3_bind_int64(m_pInsert, 6, keelway::platform::Clock::SecondsSince1970());
    const bool done = sqlite3_step(m_pInsert) == SQLITE_DONE;
    sqlite3_reset(m_pInsert);
    if (m_nRowsPerTransaction == 1) return done;
    if (++m_nRowsInTransaction == m_nRowsPerTransaction) return Finish() && done;
    return done;
}

bool CPlainQueueInserter::Finish() {
    if (m_nRowsInTransaction == 0) return true;
    m_nRowsInTransaction = 0;
    return sqlite3_exec(m_pDb, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

void CPlainQueueInserter::Close() {
    if (m_pDb != nullptr) Finish();
    if (m_pInsert != nullptr) sqlite3_finalize(m_pInsert);
    m_pInsert = nullptr;
    if (m_pDb != nullptr) sqlite3_close(m_pDb);
    m_pDb = nullptr;
}

}  // namespace keelway::bench
