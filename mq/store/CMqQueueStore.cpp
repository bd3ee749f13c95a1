#include "mq/store/CMqQueueStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "mq/store/MqQueueKind.h"
#include "platform/Clock.h"
#include "platform/Environment.h"
#include "platform/PrivateFiles.h"
#include "platform/ScopedLock.h"

namespace keelway::mq {

namespace {

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS queue_info("
    " key TEXT PRIMARY KEY,"
    " value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS messages("
    " arrival INTEGER PRIMARY KEY AUTOINCREMENT,"
    " priority INTEGER NOT NULL CHECK (priority BETWEEN 0 AND 7),"
    " delivery INTEGER NOT NULL CHECK (delivery IN (0, 1)),"
    " label TEXT NOT NULL,"
    " app_specific INTEGER NOT NULL,"
    " body BLOB NOT NULL,"
    " sent_time INTEGER NOT NULL,"
    " time_to_reach_queue INTEGER,"
    " time_to_be_received INTEGER,"
    " expires_at INTEGER,"
    " destination TEXT);"
    "CREATE INDEX IF NOT EXISTS messages_order ON messages(priority DESC, arrival);"
    "CREATE INDEX IF NOT EXISTS messages_expiry ON messages(expires_at) WHERE expires_at IS NOT NULL;";

// The columns a send fills, in the order of its parameters (kInsertParameters a row).
const char* const kInsertColumns =
    "INSERT INTO messages(priority, delivery, label, app_specific, body, sent_time, time_to_reach_queue,"
    " time_to_be_received, expires_at, destination) VALUES ";
constexpr int kInsertParameters = 10;

// An INSERT of rows rows, each a tuple of kInsertParameters anonymous parameters.
std::string InsertSql(size_t rows) {
    std::string tuple = "(?";
    for (int i = 1; i < kInsertParameters; ++i) tuple += ",?";
    tuple += ')';
    std::string sql = kInsertColumns + tuple;
    for (size_t row = 1; row < rows; ++row) sql += ',' + tuple;
    return sql;
}

const char* const kColumns =
    "arrival, priority, delivery, label, app_specific, body, sent_time, time_to_reach_queue,"
    " time_to_be_received, destination";
const char* const kDeliverable = "(expires_at IS NULL OR expires_at > ?1)";

void Finalize(sqlite3_stmt*& statement) {
    if (statement != nullptr) sqlite3_finalize(statement);
    statement = nullptr;
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    int size = sqlite3_column_bytes(statement, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

// Resets a statement when the scope ends, so no read lock outlives its use.
class StatementScope {
public:
    explicit StatementScope(sqlite3_stmt* statement) : m_pStatement(statement) {}
    ~StatementScope() {
        sqlite3_reset(m_pStatement);
        sqlite3_clear_bindings(m_pStatement);
    }
    StatementScope(const StatementScope&) = delete;
    StatementScope& operator=(const StatementScope&) = delete;

private:
    sqlite3_stmt* m_pStatement;
};

// One row of kColumns.
void ReadRow(sqlite3_stmt* s, MqStoredMessage* out) {
    out->arrival = sqlite3_column_int64(s, 0);
    out->priority = static_cast<uint8_t>(sqlite3_column_int(s, 1));
    out->delivery = static_cast<uint8_t>(sqlite3_column_int(s, 2));
    out->label = ColumnText(s, 3);
    out->appSpecific = static_cast<uint32_t>(sqlite3_column_int64(s, 4));
    const void* body = sqlite3_column_blob(s, 5);
    int size = sqlite3_column_bytes(s, 5);
    out->body.assign(body == nullptr ? "" : static_cast<const char*>(body), static_cast<size_t>(size));
    out->sentTime = sqlite3_column_int64(s, 6);
    out->timeToReachQueue = sqlite3_column_type(s, 7) == SQLITE_NULL ? -1 : sqlite3_column_int64(s, 7);
    out->timeToBeReceived = sqlite3_column_type(s, 8) == SQLITE_NULL ? -1 : sqlite3_column_int64(s, 8);
    out->destination = ColumnText(s, 9);
}

// The store's files are never reached through a link: one planted at a queue's name would send
// its messages into another file.
bool AnyStoreFileIsALink(const std::string& file) {
    if (platform::PrivateFiles::IsSymbolicLink(file)) return true;
    for (const char* companion : MqQueueFiles::kStoreSuffixes) {
        if (platform::PrivateFiles::IsSymbolicLink(file + companion)) return true;
    }
    return false;
}

}  // namespace

CMqQueueStore::CMqQueueStore()
    : m_committer([this](std::vector<MqStoredMessage>& group, bool durable) { return CommitGroup(group, durable); },
                  [this] { WakeReaders(); }, kGroupBytes) {}

CMqQueueStore::~CMqQueueStore() {
    // What waits is committed first, while the connections are open.
    m_committer.Stop();
    {
        // Closed first, so that the main connection is the last one and removes the WAL.
        platform::ScopedLock lock(m_csRead);
        Finalize(m_pReadArrival);
        if (m_pReadDb != nullptr) sqlite3_close(m_pReadDb);
        m_pReadDb = nullptr;
    }
    platform::ScopedLock lock(m_csDb);
    for (sqlite3_stmt** statement : {&m_pInsert, &m_pInsertMany, &m_pFirst, &m_pAfterSame, &m_pAfterLower, &m_pExact, &m_pDelete,
                                     &m_pDeleteExpired, &m_pBegin, &m_pCommit, &m_pRollback, &m_pPageCount}) {
        Finalize(*statement);
    }
    if (m_pDb != nullptr) {
        // The last connection to close checkpoints and removes the WAL, so closing is a write too.
        if (MqSucceeded(LockQueueFile()) && MqSucceeded(CheckNotDeleted())) {
            CheckpointLocked();
        } else {
            // The name may belong to a new queue now: its WAL and index must not be touched.
            sqlite3_db_config(m_pDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        }
        sqlite3_close(m_pDb);
        m_lock.Unlock();
    }
    m_pDb = nullptr;
    m_lock.Close();
}

MqResult CMqQueueStore::SqlError(int rc) const {
    switch (rc & 0xFF) {
        case SQLITE_CANTOPEN:
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return kMqErrorServiceNotAvailable;
        case SQLITE_FULL:
            return kMqErrorInsufficientResources;
        case SQLITE_IOERR:
            return rc == SQLITE_IOERR_SHMSIZE ? kMqErrorInsufficientResources : kMqErrorGeneric;
        default:
            return kMqErrorGeneric;
    }
}

int CMqQueueStore::BusyMs() const {
    return static_cast<int>(std::min<uint32_t>(m_nLockTimeoutMs, INT32_MAX));
}

MqResult CMqQueueStore::Exec(const char* sql) {
    int rc = sqlite3_exec(m_pDb, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? kMqOk : SqlError(rc);
}

MqResult CMqQueueStore::Run(sqlite3_stmt* statement, const char* sql) {
    if (statement == nullptr) return Exec(sql);
    int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? kMqOk : SqlError(rc);
}

uint32_t CMqQueueStore::LockTimeoutMs() {
    return platform::Environment::GetMilliseconds(kLockTimeoutVariable, kDefaultLockTimeoutMs, kWaitForeverMs - 1);
}

std::shared_ptr<CMqQueueStore> CMqQueueStore::Open(const std::string& file, const std::string& name,
                                                   const std::string& kind, bool mayCreate, MqResult* result,
                                                   bool* created, bool removes) {
    MqResult ignored;
    if (result == nullptr) result = &ignored;
    std::shared_ptr<CMqQueueStore> store = OpenOnce(file, name, kind, mayCreate, result, created);
    if (store || !removes || *result != kMqErrorInsufficientResources) return store;
    // An existing queue whose WAL index or WAL file cannot be made on a full disk: a receiver or
    // a purger, which make room, may give up the reserve for them.
    platform::PrivateFiles::RemoveFile(file + kReserveSuffix);
    return OpenOnce(file, name, kind, mayCreate, result, created);
}

std::shared_ptr<CMqQueueStore> CMqQueueStore::OpenOnce(const std::string& file, const std::string& name,
                                                       const std::string& kind, bool mayCreate, MqResult* result,
                                                       bool* created) {
    if (created != nullptr) *created = false;
    std::shared_ptr<CMqQueueStore> store(new CMqQueueStore());
    store->m_strFile = file;
    store->m_nLockTimeoutMs = LockTimeoutMs();
    if (AnyStoreFileIsALink(file)) {
        *result = kMqErrorServiceNotAvailable;
        return nullptr;
    }
    if (!mayCreate && !platform::PrivateFiles::IsFile(file)) {
        *result = kMqErrorQueueNotFound;
        return nullptr;
    }
    if (!store->m_lock.Open(file + kLockSuffix)) {
        *result = kMqErrorServiceNotAvailable;
        return nullptr;
    }
    // The lock is held from before the file exists until its tables are committed, so any
    // other opener sees either no file or a whole queue: an empty file is never half made.
    MqResult step = store->LockQueueFile();
    if (MqFailed(step)) {
        *result = step;
        return nullptr;
    }
    bool fresh = false;
    if (mayCreate) {
        auto made = platform::PrivateFiles::CreateFile(file);
        if (made == platform::PrivateFiles::CreateResult::Failed) {
            *result = kMqErrorServiceNotAvailable;
            return nullptr;
        }
        fresh = made == platform::PrivateFiles::CreateResult::Created;
    }
    if (!platform::PrivateFiles::Identity(file, &store->m_nDevice, &store->m_nFileNumber)) {
        *result = kMqErrorQueueNotFound;
        return nullptr;
    }
    // No SQLITE_OPEN_CREATE: the file was created above with owner-only rights.
    int rc = sqlite3_open_v2(file.c_str(), &store->m_pDb,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        *result = rc == SQLITE_CANTOPEN && !platform::PrivateFiles::IsFile(file) ? kMqErrorQueueNotFound
                                                                                 : store->SqlError(rc);
        return nullptr;
    }
    const int busyMs = store->BusyMs();
    sqlite3_busy_timeout(store->m_pDb, busyMs);
    sqlite3_extended_result_codes(store->m_pDb, 1);
    if (!fresh) {
        step = store->CheckIsQueue();
        if (MqFailed(step)) {
            // Not ours: leave the file exactly as it was found.
            sqlite3_db_config(store->m_pDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            *result = step;
            return nullptr;
        }
    }
    // Checkpoints only under the lock: no automatic ones. Turned off before the hook is set,
    // since setting it afterwards would replace the hook.
    step = store->Exec("PRAGMA wal_autocheckpoint=0");
    sqlite3_wal_hook(store->m_pDb, &CMqQueueStore::OnWalCommit, store.get());
    if (MqSucceeded(step)) {
        // Stored in the file, so every later connection is in WAL mode too. A journal kept by
        // an older store is rolled back first when hot, and removed by the switch.
        std::string mode;
        sqlite3_stmt* pragma = nullptr;
        rc = sqlite3_prepare_v2(store->m_pDb, "PRAGMA journal_mode=WAL", -1, &pragma, nullptr);
        if (rc == SQLITE_OK && (rc = sqlite3_step(pragma)) == SQLITE_ROW) mode = ColumnText(pragma, 0);
        sqlite3_finalize(pragma);
        if (mode != "wal") step = rc == SQLITE_ROW || rc == SQLITE_OK ? kMqErrorServiceNotAvailable : store->SqlError(rc);
    }
    // An existing queue is only read here (its schema was checked above), so that it can be
    // opened, for receiving and purging, on a full disk.
    const bool makeSchema = fresh;
    if (MqSucceeded(step) && makeSchema) step = store->BeginWrite(false);
    if (MqSucceeded(step) && makeSchema) {
        step = store->Exec(kSchema);
        if (MqSucceeded(step)) step = store->AllocateGrowth();
        if (MqSucceeded(step)) {
            sqlite3_stmt* info = nullptr;
            rc = sqlite3_prepare_v2(store->m_pDb,
                                    "INSERT OR IGNORE INTO queue_info(key, value) VALUES"
                                    " ('schema_version', '1'), ('name', ?1), ('kind', ?2),"
                                    " ('id', lower(hex(randomblob(16)))), ('created', ?3)",
                                    -1, &info, nullptr);
            if (rc == SQLITE_OK) {
                sqlite3_bind_text(info, 1, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(info, 2, kind.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(info, 3, platform::Clock::SecondsSince1970());
                rc = sqlite3_step(info);
                sqlite3_finalize(info);
                if (rc != SQLITE_DONE) step = store->SqlError(rc);
            } else {
                step = store->SqlError(rc);
            }
        }
        MqResult end = store->EndWrite(MqSucceeded(step));
        if (MqSucceeded(step)) step = end;
    }
    if (MqSucceeded(step)) {
        sqlite3_stmt* pragma = nullptr;
        if (sqlite3_prepare_v2(store->m_pDb, "PRAGMA secure_delete", -1, &pragma, nullptr) == SQLITE_OK &&
            sqlite3_step(pragma) == SQLITE_ROW) {
            store->m_nSecureDelete = sqlite3_column_int(pragma, 0);
        }
        sqlite3_finalize(pragma);
        store->KeepReserve();
    }
    if (MqSucceeded(step) && kind == MqQueueKindText(MqQueueKind::Outgoing)) {
        // Opened while the lock is held, so that it reads the same file as the main connection.
        rc = sqlite3_open_v2(file.c_str(), &store->m_pReadDb,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_db_config(store->m_pReadDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            sqlite3_busy_timeout(store->m_pReadDb, busyMs);
            sqlite3_extended_result_codes(store->m_pReadDb, 1);
            rc = sqlite3_exec(store->m_pReadDb, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
        }
        if (rc == SQLITE_OK) {
            rc = sqlite3_prepare_v3(
                store->m_pReadDb,
                (std::string("SELECT ") + kColumns + " FROM messages WHERE arrival > ?1 ORDER BY arrival LIMIT ?2").c_str(),
                -1, SQLITE_PREPARE_PERSISTENT, &store->m_pReadArrival, nullptr);
        }
        if (rc != SQLITE_OK) step = store->SqlError(rc);
    }
    store->m_lock.Unlock();
    if (MqSucceeded(step)) step = store->ReadInfo();
    if (MqSucceeded(step)) step = store->Prepare();
    *result = step;
    if (MqSucceeded(step) && created != nullptr) *created = fresh;
    return MqSucceeded(step) ? store : nullptr;
}

MqResult CMqQueueStore::Summarise(const std::string& file, MqQueueSummary* summary) {
    *summary = MqQueueSummary();
    if (AnyStoreFileIsALink(file)) return kMqErrorServiceNotAvailable;
    // A hot journal would be rolled back by this reader, a write without the lock.
    if (platform::PrivateFiles::IsFile(file + "-journal")) return kMqErrorServiceNotAvailable;
    if (!platform::PrivateFiles::IsFile(file)) return kMqErrorQueueNotFound;
    sqlite3* db = nullptr;
    // Read-write only so that the WAL's shared memory can be mapped; query_only refuses writes.
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_busy_timeout(db, 200);  // only a reader's brief wait on the WAL index, never a writer's lock
        rc = sqlite3_exec(db, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    }
    sqlite3_stmt* s = nullptr;
    if (rc == SQLITE_OK) {
        rc = sqlite3_prepare_v2(db,
                                (std::string("SELECT (SELECT value FROM queue_info WHERE key = 'name'),"
                                             " (SELECT value FROM queue_info WHERE key = 'schema_version'),"
                                             " (SELECT count(*) FROM messages WHERE ") +
                                 kDeliverable +
                                 "), (SELECT sent_time FROM messages ORDER BY arrival LIMIT 1)")
                                    .c_str(),
                                -1, &s, nullptr);
    }
    MqResult result = kMqErrorServiceNotAvailable;
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(s, 1, platform::Clock::SecondsSince1970());
        if (sqlite3_step(s) == SQLITE_ROW && ColumnText(s, 1) == "1") {
            summary->name = ColumnText(s, 0);
            summary->count = static_cast<uint64_t>(sqlite3_column_int64(s, 2));
            if (sqlite3_column_type(s, 3) != SQLITE_NULL) summary->oldestSentTime = sqlite3_column_int64(s, 3);
            result = kMqOk;
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return result;
}

MqResult CMqQueueStore::CheckIsQueue() {
    // A zero-byte file would silently become a new empty queue; a database of another program
    // would get our tables. Both are refused, and nothing is written to them.
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(m_pDb,
                                "SELECT (SELECT value FROM queue_info WHERE key = 'schema_version'),"
                                " (SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'messages')",
                                -1, &s, nullptr);
    bool ours = false;
    if (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
        ours = ColumnText(s, 0) == "1" && sqlite3_column_int(s, 1) == 1;
    }
    sqlite3_finalize(s);
    // The first read of a WAL database makes its WAL index (-shm), which a full disk refuses.
    if (rc == SQLITE_FULL || rc == SQLITE_IOERR_SHMSIZE) return kMqErrorInsufficientResources;
    return ours ? kMqOk : kMqErrorServiceNotAvailable;
}

MqResult CMqQueueStore::ReadInfo() {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(m_pDb, "SELECT key, value FROM queue_info", -1, &statement, nullptr);
    if (rc != SQLITE_OK) return SqlError(rc);
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        std::string key = ColumnText(statement, 0);
        if (key == "id") m_strId = ColumnText(statement, 1);
        if (key == "name") m_strName = ColumnText(statement, 1);
        if (key == "kind") m_strKind = ColumnText(statement, 1);
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE ? kMqOk : SqlError(rc);
}

MqResult CMqQueueStore::Prepare() {
    const std::string select = std::string("SELECT ") + kColumns + " FROM messages WHERE " + kDeliverable;
    struct {
        sqlite3_stmt** statement;
        std::string sql;
    } statements[] = {
        {&m_pInsert, InsertSql(1)},
        {&m_pInsertMany, InsertSql(kRowsPerInsert)},
        {&m_pFirst, select + " ORDER BY priority DESC, arrival LIMIT 1"},
        {&m_pAfterSame, select + " AND priority = ?2 AND arrival > ?3 ORDER BY arrival LIMIT 1"},
        {&m_pAfterLower, select + " AND priority < ?2 ORDER BY priority DESC, arrival LIMIT 1"},
        {&m_pExact, select + " AND arrival = ?3"},
        {&m_pDelete, "DELETE FROM messages WHERE arrival = ?1"},
        {&m_pDeleteExpired, "DELETE FROM messages WHERE expires_at IS NOT NULL AND expires_at <= ?1"},
        {&m_pBegin, "BEGIN IMMEDIATE"},
        {&m_pCommit, "COMMIT"},
        {&m_pRollback, "ROLLBACK"},
    };
    for (auto& entry : statements) {
        int rc = sqlite3_prepare_v3(m_pDb, entry.sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, entry.statement, nullptr);
        if (rc != SQLITE_OK) return SqlError(rc);
    }
    return kMqOk;
}

MqResult CMqQueueStore::CheckNotDeleted() const {
    uint64_t device = 0, number = 0;
    if (!platform::PrivateFiles::Identity(m_strFile, &device, &number) || device != m_nDevice ||
        number != m_nFileNumber) {
        return kMqErrorQueueDeleted;
    }
    return kMqOk;
}

int CMqQueueStore::OnWalCommit(void* store, sqlite3*, const char*, int frames) {
    // SQLite calls it inside a commit on the main connection, which runs under m_csDb.
    auto* self = static_cast<CMqQueueStore*>(store);
    self->m_csDb.AssertHeld();
    self->m_nWalFrames = frames;
    return SQLITE_OK;
}

MqResult CMqQueueStore::LockQueueFile() {
    switch (m_lock.LockWithin(m_nLockTimeoutMs)) {
        case platform::FileLock::Outcome::Locked: return kMqOk;
        case platform::FileLock::Outcome::TimedOut: return kMqErrorIoTimeout;
        default: return kMqErrorServiceNotAvailable;
    }
}

MqResult CMqQueueStore::LockQueue() {
    MqResult locked = LockQueueFile();
    if (MqFailed(locked)) return locked;
    // Checked under the lock: a queue deleted while open would swallow the write without a trace.
    MqResult result = CheckNotDeleted();
    if (MqFailed(result)) m_lock.Unlock();
    return result;
}

MqResult CMqQueueStore::SetDurable(bool durable) {
    const int level = durable ? 2 : 1;  // FULL : NORMAL
    if (level == m_nSynchronous) return kMqOk;
    MqResult result = Exec(durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    m_nSynchronous = MqSucceeded(result) ? level : -1;
    return result;
}

MqResult CMqQueueStore::BeginWrite(bool durable) {
    MqResult result = LockQueue();
    if (MqFailed(result)) return result;
    if (m_bGiveUpReserve) {
        platform::PrivateFiles::RemoveFile(m_strFile + kReserveSuffix);
        m_bReserveMissing = true;
    }
    result = SetDurable(durable);
    if (MqSucceeded(result)) result = Run(m_pBegin, "BEGIN IMMEDIATE");
    if (MqFailed(result)) m_lock.Unlock();
    return result;
}

MqResult CMqQueueStore::EndWrite(bool commit) {
    MqResult result = kMqOk;
    if (commit) result = Run(m_pCommit, "COMMIT");
    if (!sqlite3_get_autocommit(m_pDb)) Run(m_pRollback, "ROLLBACK");
    if (m_nAllocatedFrom >= 0) {
        // Not committed: no page of the database lies in the room allocated for it. Cut to the
        // size the file had before, which holds every committed page (AllocateGrowth keeps the
        // file at least as large as the database).
        sqlite3_file* file = !commit || MqFailed(result) ? DatabaseFile() : nullptr;
        if (file != nullptr) file->pMethods->xTruncate(file, m_nAllocatedFrom);
        m_nAllocatedFrom = -1;
    }
    if (m_nWalFrames < m_nCheckpointedFrames) m_nCheckpointedFrames = 0;  // the WAL started over
    if (m_nWalFrames - m_nCheckpointedFrames >= kCheckpointFrames) CheckpointLocked();
    m_lock.Unlock();
    return result;
}

void CMqQueueStore::CheckpointLocked(bool giveBackWal) {
    // PASSIVE never waits for readers; the next writer starts the WAL over once all of it is
    // in the database, so the WAL stays near kCheckpointFrames. TRUNCATE copies as PASSIVE
    // does and then cuts the WAL, unless a reader still uses it: without a busy handler it
    // does not wait for one either.
    int frames = 0, copied = 0;
    if (giveBackWal) sqlite3_busy_timeout(m_pDb, 0);
    const int mode = giveBackWal ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE;
    const int rc = sqlite3_wal_checkpoint_v2(m_pDb, "main", mode, &frames, &copied);
    if (giveBackWal) sqlite3_busy_timeout(m_pDb, BusyMs());
    // SQLITE_BUSY from TRUNCATE: copied, but a reader kept the WAL.
    if (rc == SQLITE_OK || (rc == SQLITE_BUSY && frames >= 0)) {
        m_nWalFrames = frames;
        m_nCheckpointedFrames = copied;
        KeepReserve();
    }
}

void CMqQueueStore::BindRow(sqlite3_stmt* s, int first, const MqStoredMessage& message) {
    // Every parameter is bound, NULL included: a row must not take what the statement's last
    // run left in its place.
    auto bindOrNull = [s](int parameter, bool present, int64_t value) {
        if (present) {
            sqlite3_bind_int64(s, parameter, value);
        } else {
            sqlite3_bind_null(s, parameter);
        }
    };
    sqlite3_bind_int(s, first, message.priority);
    sqlite3_bind_int(s, first + 1, message.delivery);
    sqlite3_bind_text(s, first + 2, message.label.data(), static_cast<int>(message.label.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, first + 3, message.appSpecific);
    sqlite3_bind_blob(s, first + 4, message.body.data(), static_cast<int>(message.body.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, first + 5, message.sentTime);
    bindOrNull(first + 6, message.timeToReachQueue >= 0, message.timeToReachQueue);
    bindOrNull(first + 7, message.timeToBeReceived >= 0, message.timeToBeReceived);
    bindOrNull(first + 8, message.timeToBeReceived >= 0 && message.expires,
               message.sentTime + message.timeToBeReceived);
    if (!message.destination.empty()) {
        sqlite3_bind_text(s, first + 9, message.destination.data(), static_cast<int>(message.destination.size()),
                          SQLITE_STATIC);
    } else {
        sqlite3_bind_null(s, first + 9);
    }
}

int CMqQueueStore::InsertRows(const MqStoredMessage* messages, size_t count) {
    sqlite3_stmt* s = count == kRowsPerInsert ? m_pInsertMany : m_pInsert;
    StatementScope scope(s);
    for (size_t row = 0; row < count; ++row) BindRow(s, static_cast<int>(row) * kInsertParameters + 1, messages[row]);
    return sqlite3_step(s);
}

MqResult CMqQueueStore::CommitGroup(std::vector<MqStoredMessage>& group, bool durable) {
    platform::ScopedLock lock(m_csDb);
    // One lock, one deleted-queue check and one sync level for the whole group.
    MqResult result = BeginWrite(durable);
    if (MqFailed(result)) return result;
    for (size_t done = 0; done < group.size();) {
        const size_t rows = group.size() - done >= kRowsPerInsert ? kRowsPerInsert : 1;
        int rc = InsertRows(&group[done], rows);
        if (rc != SQLITE_DONE) {
            result = SqlError(rc);
            break;
        }
        done += rows;
    }
    if (MqSucceeded(result)) result = AllocateGrowth();
    const MqResult end = EndWrite(MqSucceeded(result));
    if (MqSucceeded(result)) result = end;
    // Copied back now, so that the next try starts the WAL over, and the WAL's room given to
    // the disk: the next try may need it for the database, which the WAL's room cannot serve.
    if (result == kMqErrorInsufficientResources) Checkpoint(true);
    return result;
}

MqResult CMqQueueStore::AllocateGrowth() {
    if (m_nPageSize == 0) {
        sqlite3_stmt* pragma = nullptr;
        if (sqlite3_prepare_v2(m_pDb, "PRAGMA page_size", -1, &pragma, nullptr) == SQLITE_OK &&
            sqlite3_step(pragma) == SQLITE_ROW) {
            m_nPageSize = sqlite3_column_int64(pragma, 0);
        }
        sqlite3_finalize(pragma);
        if (m_nPageSize == 0) return kMqErrorGeneric;
    }
    int rc = SQLITE_OK;
    if (m_pPageCount == nullptr) {
        rc = sqlite3_prepare_v3(m_pDb, "PRAGMA page_count", -1, SQLITE_PREPARE_PERSISTENT, &m_pPageCount, nullptr);
        if (rc != SQLITE_OK) return SqlError(rc);
    }
    sqlite3_int64 bytes = 0;
    {
        StatementScope scope(m_pPageCount);
        rc = sqlite3_step(m_pPageCount);
        if (rc != SQLITE_ROW) return SqlError(rc);
        bytes = sqlite3_column_int64(m_pPageCount, 0) * m_nPageSize;
    }
    sqlite3_file* file = DatabaseFile();
    sqlite3_int64 size = 0;
    if (file == nullptr || file->pMethods->xFileSize(file, &size) != SQLITE_OK) return kMqErrorGeneric;
    if (bytes <= size) return kMqOk;
    // The reserve is the room of receives and purges: no commit grows the database into it.
    m_bReserveMissing = true;
    KeepReserve();
    if (m_bReserveMissing) return kMqErrorInsufficientResources;
    // With a chunk size the VFS allocates the file up to the hint, rounded up to the chunk (a
    // VFS that does not allocate answers SQLITE_NOTFOUND and leaves the guarantee to the disk).
    // The chunk size is set only for the hint: a checkpoint's truncation rounded up to it would
    // extend the file without allocating it, and the file's size would promise room it lacks.
    // Given back when the transaction does not commit (EndWrite), a hint that failed half way
    // included: that room is not in any page yet, and only a WAL can take it over.
    if (m_nAllocatedFrom < 0) m_nAllocatedFrom = size;
    int chunk = static_cast<int>(kAllocationChunkBytes);
    sqlite3_file_control(m_pDb, "main", SQLITE_FCNTL_CHUNK_SIZE, &chunk);
    rc = sqlite3_file_control(m_pDb, "main", SQLITE_FCNTL_SIZE_HINT, &bytes);
    chunk = 0;
    sqlite3_file_control(m_pDb, "main", SQLITE_FCNTL_CHUNK_SIZE, &chunk);
    if (rc == SQLITE_NOTFOUND) return kMqOk;
    return rc == SQLITE_OK ? kMqOk : kMqErrorInsufficientResources;
}

void CMqQueueStore::Checkpoint(bool giveBackWal) {
    if (MqSucceeded(LockQueue())) {
        CheckpointLocked(giveBackWal);
        m_lock.Unlock();
    }
}

sqlite3_file* CMqQueueStore::DatabaseFile() const {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(m_pDb, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr) {
        return nullptr;
    }
    return file;
}

void CMqQueueStore::WakeReaders() {
    platform::ScopedLock lock(m_csWaiters);
    for (platform::AutoResetEvent* waiter : m_waiters) waiter->Set();
}

MqResult CMqQueueStore::Select(Pick pick, int priority, int64_t arrival, int64_t now, MqStoredMessage* out,
                               bool* found) {
    *found = false;
    sqlite3_stmt* candidates[2] = {nullptr, nullptr};
    switch (pick) {
        case Pick::First: candidates[0] = m_pFirst; break;
        case Pick::After: candidates[0] = m_pAfterSame; candidates[1] = m_pAfterLower; break;
        case Pick::Exact: candidates[0] = m_pExact; break;
    }
    for (sqlite3_stmt* s : candidates) {
        if (s == nullptr) break;
        StatementScope scope(s);
        sqlite3_bind_int64(s, 1, now);
        if (pick == Pick::After) sqlite3_bind_int(s, 2, priority);
        if (pick != Pick::First) sqlite3_bind_int64(s, 3, arrival);
        int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) continue;
        if (rc != SQLITE_ROW) return SqlError(rc);
        ReadRow(s, out);
        *found = true;
        return kMqOk;
    }
    return kMqOk;
}

MqResult CMqQueueStore::Find(Pick pick, int priority, int64_t arrival, bool remove,
                             const std::function<MqResult(const MqStoredMessage&)>& accept) {
    Flush();  // this process's earlier sends are seen
    platform::ScopedLock lock(m_csDb);
    const int64_t now = platform::Clock::SecondsSince1970();
    MqStoredMessage message;
    bool found = false;
    MqResult deleted = CheckNotDeleted();
    if (MqFailed(deleted)) return deleted;
    if (!remove) {
        MqResult result = Select(pick, priority, arrival, now, &message, &found);
        if (MqFailed(result)) return result;
        if (!found) return kNothing;
        return accept ? accept(message) : kMqOk;
    }
    // The write runs inside WriteFreeingSpace, under m_csDb.
    return WriteFreeingSpace([&] {
        m_csDb.AssertHeld();
        return RemoveOne(pick, priority, arrival, now, accept);
    });
}

MqResult CMqQueueStore::RemoveOne(Pick pick, int priority, int64_t arrival, int64_t now,
                                  const std::function<MqResult(const MqStoredMessage&)>& accept) {
    MqStoredMessage message;
    bool found = false;
    // A receiver that waits looks often: only a message worth taking is worth the write lock.
    // Taking a recoverable message is synced as its sending was, so it is not delivered twice;
    // the level must be chosen before the transaction begins.
    for (;;) {
        MqResult result = Select(pick, priority, arrival, now, &message, &found);
        if (MqFailed(result)) return result;
        if (!found) return kNothing;
        const bool durable = message.delivery == MQMSG_DELIVERY_RECOVERABLE;
        result = BeginWrite(durable);
        if (MqFailed(result)) return result;
        {
            StatementScope scope(m_pDeleteExpired);
            sqlite3_bind_int64(m_pDeleteExpired, 1, now);
            sqlite3_step(m_pDeleteExpired);
        }
        result = Select(pick, priority, arrival, now, &message, &found);
        if (MqSucceeded(result) && !found) result = kNothing;
        if (result == kMqOk && !durable && message.delivery == MQMSG_DELIVERY_RECOVERABLE) {
            // Another receiver took the express message seen first; look again at this one.
            EndWrite(false);
            continue;
        }
        if (result == kMqOk && accept) result = accept(message);
        if (result == kMqOk) {
            StatementScope scope(m_pDelete);
            sqlite3_bind_int64(m_pDelete, 1, message.arrival);
            int rc = sqlite3_step(m_pDelete);
            if (rc != SQLITE_DONE) result = SqlError(rc);
        }
        if (result == kMqOk || result == kNothing) {
            // Expired messages removed above are committed with the rest.
            MqResult commit = EndWrite(true);
            return MqFailed(commit) ? commit : result;
        }
        EndWrite(false);
        return result;
    }
}

MqResult CMqQueueStore::Count(uint64_t* count) {
    Flush();
    platform::ScopedLock lock(m_csDb);
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(m_pDb, (std::string("SELECT count(*) FROM messages WHERE ") + kDeliverable).c_str(), -1,
                                &s, nullptr);
    if (rc != SQLITE_OK) return SqlError(rc);
    sqlite3_bind_int64(s, 1, platform::Clock::SecondsSince1970());
    rc = sqlite3_step(s);
    if (rc == SQLITE_ROW && count != nullptr) *count = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    return rc == SQLITE_ROW ? kMqOk : SqlError(rc);
}

MqResult CMqQueueStore::ReadInArrivalOrder(int64_t afterArrival, size_t limit, std::vector<MqStoredMessage>* out) {
    Flush();  // this process's earlier sends are seen
    platform::ScopedLock lock(m_csRead);
    out->clear();
    if (m_pReadArrival == nullptr) return kMqErrorServiceNotAvailable;  // not an outgoing queue
    sqlite3_stmt* s = m_pReadArrival;
    StatementScope scope(s);
    sqlite3_bind_int64(s, 1, afterArrival);
    sqlite3_bind_int64(s, 2, static_cast<int64_t>(limit));
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        out->emplace_back();
        ReadRow(s, &out->back());
    }
    return rc == SQLITE_DONE ? kMqOk : SqlError(rc);
}

MqResult CMqQueueStore::RemoveArrivals(const std::vector<int64_t>& arrivals, bool durable) {
    if (arrivals.empty()) return kMqOk;
    Flush();
    platform::ScopedLock lock(m_csDb);
    MqResult result = BeginWrite(durable);
    if (MqFailed(result)) return result;
    for (int64_t arrival : arrivals) {
        StatementScope scope(m_pDelete);
        sqlite3_bind_int64(m_pDelete, 1, arrival);
        int rc = sqlite3_step(m_pDelete);
        if (rc != SQLITE_DONE) {
            EndWrite(false);
            return SqlError(rc);
        }
    }
    return EndWrite(true);
}

MqResult CMqQueueStore::Purge(uint64_t* removed) {
    Flush();
    platform::ScopedLock lock(m_csDb);
    return WriteFreeingSpace([&] {
        m_csDb.AssertHeld();  // run by WriteFreeingSpace, under the lock
        return PurgeAll(removed);
    });
}

MqResult CMqQueueStore::WriteFreeingSpace(const std::function<MqResult()>& write) {
    MqResult result = write();
    if (result != kMqErrorInsufficientResources) return result;
    // The disk is full. Taking messages is what makes room again, so it must still work. The
    // WAL is copied back first (the database always has room for it, see AllocateGrowth), so
    // that the write starts the WAL over in the room it already has.
    Checkpoint();
    result = write();
    if (result != kMqErrorInsufficientResources) return result;
    // A WAL not made yet, or one that a reader keeps from starting over: the reserve is given
    // back for it (under the queue's lock, so that no sender makes it again before the write
    // has used the room), and pages that the removal frees are not overwritten, which would
    // cost a WAL frame each.
    m_bGiveUpReserve = true;
    Exec("PRAGMA secure_delete=FAST");
    result = write();
    m_bGiveUpReserve = false;
    Exec(("PRAGMA secure_delete=" + std::to_string(m_nSecureDelete)).c_str());
    // Copied to the database now, so that the next writer starts the WAL over instead of
    // growing it.
    if (MqSucceeded(result)) Checkpoint();
    return result;
}

void CMqQueueStore::KeepReserve() {
    if (!m_bReserveMissing) return;
    const std::string reserve = m_strFile + kReserveSuffix;
    m_bReserveMissing =
        !platform::PrivateFiles::IsFile(reserve) && !platform::PrivateFiles::CreateAllocatedFile(reserve, kReserveBytes);
}

MqResult CMqQueueStore::PurgeAll(uint64_t* removed) {
    MqResult result = BeginWrite(true);
    if (MqFailed(result)) return result;
    result = Exec("DELETE FROM messages");
    if (MqFailed(result)) {
        EndWrite(false);
        return result;
    }
    uint64_t changes = static_cast<uint64_t>(sqlite3_changes(m_pDb));
    result = EndWrite(true);
    if (MqFailed(result)) return result;
    if (removed != nullptr) *removed = changes;
    return kMqOk;
}

void CMqQueueStore::AddWaiter(platform::AutoResetEvent* event) {
    platform::ScopedLock lock(m_csWaiters);
    m_waiters.push_back(event);
}

void CMqQueueStore::RemoveWaiter(platform::AutoResetEvent* event) {
    platform::ScopedLock lock(m_csWaiters);
    m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), event), m_waiters.end());
}

}  // namespace keelway::mq
