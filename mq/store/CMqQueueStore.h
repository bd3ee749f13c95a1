#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mq/MqStoredMessage.h"
#include "mq/MqTypes.h"
#include "mq/store/CMqGroupCommitter.h"
#include "mq/store/MqQueueFiles.h"
#include "platform/AutoResetEvent.h"
#include "platform/CriticalSection.h"
#include "platform/FileLock.h"
#include "platform/ThreadAnnotations.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_file;

namespace keelway::mq {

// What a listing shows of a queue, read without the queue's lock.
struct MqQueueSummary {
    std::string name;            // the queue's name as first written; empty when not recorded
    uint64_t count = 0;          // messages not expired
    int64_t oldestSentTime = -1; // the sent time of the first message in arrival order; -1: none
};

// One queue database. The process shares one store object per file between its handles; the
// store's lock serialises this process's use of the connection.
//
// The database runs in WAL mode. This SQLite release can corrupt a WAL database when two
// connections write or checkpoint at the same moment (the WAL-reset fault), so every write
// transaction and every checkpoint runs under an exclusive flock on "<file>-lock", taken by
// every connection of ours in every process; SQLite's automatic checkpoints are off and the
// store checkpoints under that lock itself. Readers need no lock. Express commits run with
// synchronous=NORMAL (a power loss may lose the last ones but never corrupts the file),
// recoverable ones with FULL (the WAL is synced before the send returns).
class CMqQueueStore {
public:
    enum class Pick { First, After, Exact };
    static constexpr MqResult kNothing = 1;  // Find: no message matched
    // A checkpoint follows the commit that leaves at least this many frames in the WAL.
    static constexpr int kCheckpointFrames = 1000;
    // The bytes of messages (bodies, labels, destinations and their records) that the group
    // being formed may hold before senders wait. Senders that keep what they sent until it is
    // committed hold this much twice while a commit waits.
    static constexpr size_t kGroupBytes = 1u << 20;
    // A group is inserted this many rows a statement, the rest one at a time: a statement opens
    // its cursors and allocates its records once for all its rows, where a row a statement took
    // eight allocations, each under SQLite's process-wide memory lock, which five queues
    // committing at once spent most of their time waiting for.
    static constexpr size_t kRowsPerInsert = 32;
    // Appended to the database's path: the lock file of the queue.
    static constexpr const char* kLockSuffix = MqQueueFiles::kLockSuffix;
    static constexpr uint32_t kWaitForeverMs = 0xFFFFFFFFu;
    // Appended to the database's path: space kept allocated beside the queue (MqQueueFiles).
    static constexpr const char* kReserveSuffix = MqQueueFiles::kReserveSuffix;
    static constexpr uint64_t kReserveBytes = 256 * 1024;
    // The database file is allocated ahead of the commits that grow it, this much at a time.
    static constexpr uint64_t kAllocationChunkBytes = 64 * 1024;

    ~CMqQueueStore();
    CMqQueueStore(const CMqQueueStore&) = delete;
    CMqQueueStore& operator=(const CMqQueueStore&) = delete;

    // Waiting for the queue's lock file held by another process ends after this long with
    // kMqErrorIoTimeout; the variable kLockTimeoutVariable sets it (milliseconds, read at Open).
    static constexpr uint32_t kDefaultLockTimeoutMs = 30000;
    static constexpr const char* kLockTimeoutVariable = "KEELWAY_MQ_LOCK_TIMEOUT_MS";
    static uint32_t LockTimeoutMs();

    // Opens a queue's database file. With mayCreate a missing file is created owner-only with
    // the queue's tables (*created true); an existing file must be a queue of ours: a file of
    // zero bytes, one without our schema, or a symbolic link at the file or one of its companions
    // gives kMqErrorServiceNotAvailable and is left untouched. kind: "local" or "outgoing";
    // name: the queue's name as first written. removes: the opener receives or purges; on a
    // full disk it may give up the reserve to open an existing queue (whose WAL index and WAL
    // need room when no connection has the queue open).
    static std::shared_ptr<CMqQueueStore> Open(const std::string& file, const std::string& name,
                                               const std::string& kind, bool mayCreate, MqResult* result,
                                               bool* created = nullptr, bool removes = false);

    // Reads the summary of a queue file that this process has not opened, on a connection of its
    // own that takes no file lock and writes nothing (no checkpoint, no recovery of a journal):
    // a listing never waits for a writer, even one stopped in the middle of a commit. A file that
    // is a link, holds a journal or is not a queue of ours gives kMqErrorServiceNotAvailable.
    static MqResult Summarise(const std::string& file, MqQueueSummary* summary);

    // A sender's account with the store's group committer.
    using Sender = CMqGroupCommitter::Sender;

    // Sends go through the store's group committer (CMqGroupCommitter says what Insert, Flush
    // and Settled promise). Its commit is one transaction under the queue's file lock, with one
    // deleted-queue check for the group; a group that holds a recoverable message is committed
    // with synchronous=FULL, so recoverable senders return once the WAL is synced. Readers of
    // this process (Find, Count, Purge) first Flush; other processes see a message once its
    // group is committed. Destroying the store commits what waits first. Any thread.
    MqResult Insert(MqStoredMessage&& message, Sender* sender = nullptr) {
        return m_committer.Insert(std::move(message), sender);
    }
    MqResult Flush() { return m_committer.Flush(); }
    MqResult Settled(Sender* sender, uint64_t* lost, bool wait, platform::AutoResetEvent* wake = nullptr) {
        return m_committer.Settled(sender, lost, wait, wake);
    }
    // Messages handed in and not yet settled (tests and benchmarks).
    uint64_t Waiting() { return m_committer.Waiting(); }
    // Finds the first deliverable message (Pick::First), the first after (priority, arrival) in
    // receive order (Pick::After) or the one with that arrival (Pick::Exact). accept sees the
    // message first; when it fails nothing is removed and its result is returned. With remove
    // the message is deleted in the same transaction. Returns kMqOk, kNothing or a failure.
    MqResult Find(Pick pick, int priority, int64_t arrival, bool remove,
                  const std::function<MqResult(const MqStoredMessage&)>& accept) EXCLUDES(m_csDb);
    MqResult Count(uint64_t* count) EXCLUDES(m_csDb);
    // Outgoing queues: up to limit messages with an arrival after afterArrival, in arrival order,
    // expired ones included (the forwarder decides what becomes of them). Takes no file lock, and
    // runs on a read-only connection of its own, so that it never waits for a commit or a
    // checkpoint of this process (a forwarder reads while its removals are committed).
    MqResult ReadInArrivalOrder(int64_t afterArrival, size_t limit, std::vector<MqStoredMessage>* out)
        EXCLUDES(m_csRead);
    // Removes the messages with these arrivals in one transaction, synced when durable.
    MqResult RemoveArrivals(const std::vector<int64_t>& arrivals, bool durable) EXCLUDES(m_csDb);
    MqResult Purge(uint64_t* removed) EXCLUDES(m_csDb);
    // A value of the queue_info table ("name", "kind", "id", ...); empty when missing.
    std::string Info(const std::string& key) const { return key == "id" ? m_strId : key == "name" ? m_strName : key == "kind" ? m_strKind : std::string(); }
    const std::string& File() const { return m_strFile; }

    // Waiters are woken (Set) after every message stored through this process.
    void AddWaiter(platform::AutoResetEvent* event) EXCLUDES(m_csWaiters);
    void RemoveWaiter(platform::AutoResetEvent* event) EXCLUDES(m_csWaiters);

private:
    CMqQueueStore();
    // No lock is taken while it sets the store up: no other thread has it before Open returns.
    // result is never null (Open's own when the caller gave none).
    static std::shared_ptr<CMqQueueStore> OpenOnce(const std::string& file, const std::string& name,
                                                   const std::string& kind, bool mayCreate, MqResult* result,
                                                   bool* created) NO_THREAD_SAFETY_ANALYSIS;
    MqResult Prepare() REQUIRES(m_csDb);
    MqResult Exec(const char* sql) REQUIRES(m_csDb);
    // The connection's busy time-out: the lock's time-out (milliseconds).
    int BusyMs() const;
    // Runs a prepared statement without result rows, or sql when it is not prepared yet.
    MqResult Run(sqlite3_stmt* statement, const char* sql) REQUIRES(m_csDb);
    MqResult SqlError(int rc) const;
    MqResult Select(Pick pick, int priority, int64_t arrival, int64_t now, MqStoredMessage* out, bool* found)
        REQUIRES(m_csDb);
    MqResult ReadInfo() REQUIRES(m_csDb);
    // Write transactions: BeginWrite takes the queue's file lock, checks the file is still the
    // queue's, sets synchronous (FULL when durable, else NORMAL) and begins; EndWrite commits
    // (or rolls back), checkpoints when the WAL has grown, and releases the lock.
    MqResult LockQueueFile() REQUIRES(m_csDb);  // takes the file lock within the time-out (kMqErrorIoTimeout)
    MqResult LockQueue() REQUIRES(m_csDb);      // takes the file lock of a queue that still exists
    MqResult CheckIsQueue() REQUIRES(m_csDb);
    MqResult RemoveOne(Pick pick, int priority, int64_t arrival, int64_t now,
                       const std::function<MqResult(const MqStoredMessage&)>& accept) REQUIRES(m_csDb);
    MqResult PurgeAll(uint64_t* removed) REQUIRES(m_csDb);
    // Runs a write that removes messages; when the disk is full, runs it once more with the
    // reserve given back.
    MqResult WriteFreeingSpace(const std::function<MqResult()>& write) REQUIRES(m_csDb);
    // Makes the reserve file again when it is missing and the space can be had.
    void KeepReserve() REQUIRES(m_csDb);
    // Before a commit that adds pages: allocates the database file up to the pages the
    // transaction holds, so that its checkpoint never needs room the disk no longer has (a
    // WAL that cannot be copied back never starts over, and every later write, removals
    // included, would need new room). kMqErrorInsufficientResources when the room cannot be
    // had, or only by taking the reserve's. A transaction that then does not commit gives what
    // was allocated back in EndWrite, since no WAL could use that room. REQUIRES: m_csDb held,
    // a write transaction open.
    MqResult AllocateGrowth() REQUIRES(m_csDb);
    // A checkpoint under the queue's lock. With giveBackWal the WAL, once all copied and read
    // by no one, is also cut to nothing, so that its room is the disk's again (a WAL keeps its
    // room for later commits, which a database that must grow cannot use). REQUIRES: m_csDb
    // held, no transaction open.
    void Checkpoint(bool giveBackWal = false) REQUIRES(m_csDb);
    // The database file, through SQLite's VFS; null when it cannot be had.
    sqlite3_file* DatabaseFile() const REQUIRES(m_csDb);
    MqResult BeginWrite(bool durable) REQUIRES(m_csDb);
    MqResult EndWrite(bool commit) REQUIRES(m_csDb);
    MqResult SetDurable(bool durable) REQUIRES(m_csDb);
    // The committer's commit: one transaction for the whole group. Writer thread.
    MqResult CommitGroup(std::vector<MqStoredMessage>& group, bool durable) EXCLUDES(m_csDb);
    // Inserts one message, or kRowsPerInsert in one statement; the step's result code.
    int InsertRows(const MqStoredMessage* messages, size_t count) REQUIRES(m_csDb);
    static void BindRow(sqlite3_stmt* statement, int firstParameter, const MqStoredMessage& message);
    void WakeReaders() EXCLUDES(m_csWaiters);
    void CheckpointLocked(bool giveBackWal = false) REQUIRES(m_csDb);
    static int OnWalCommit(void* store, sqlite3* db, const char* database, int frames);
    // kMqErrorQueueDeleted when the path no longer names the file this store opened.
    MqResult CheckNotDeleted() const;

    // Locks: the committer's (its own, never held while it commits), m_csDb (the main
    // connection, every write and checkpoint, and the queue's file lock taken under it), m_csRead
    // (the outgoing queue's read connection) and m_csWaiters are each taken alone: none is held
    // while another is taken. A commit takes m_csDb on the writer thread, outside the committer's
    // lock; a reader settles with the committer (Flush) before it takes m_csDb. Callers may hold
    // a lock of their own across a call (a cursor's across Find); Find's accept runs under m_csDb
    // and takes no lock of the store.
    //
    // Set by Open, then only read.
    std::string m_strFile;
    std::string m_strId;
    std::string m_strName;
    std::string m_strKind;
    uint64_t m_nDevice = 0;
    uint64_t m_nFileNumber = 0;
    uint32_t m_nLockTimeoutMs = kDefaultLockTimeoutMs;
    // The main connection, its statements and settings.
    mutable platform::CriticalSection m_csDb;
    sqlite3* m_pDb GUARDED_BY(m_csDb) = nullptr;
    platform::FileLock m_lock GUARDED_BY(m_csDb);  // the queue's lock file, held from BeginWrite to EndWrite
    int m_nSynchronous GUARDED_BY(m_csDb) = -1;
    int m_nSecureDelete GUARDED_BY(m_csDb) = 0;         // the connection's secure_delete setting
    bool m_bReserveMissing GUARDED_BY(m_csDb) = true;   // the reserve file may be missing
    bool m_bGiveUpReserve GUARDED_BY(m_csDb) = false;   // BeginWrite removes the reserve (a removal on a full disk)
    int64_t m_nPageSize GUARDED_BY(m_csDb) = 0;         // the database's page size, read when first needed
    // The database file's size before AllocateGrowth extended it in the open transaction (-1:
    // not extended); a transaction that does not commit gives the room back.
    int64_t m_nAllocatedFrom GUARDED_BY(m_csDb) = -1;
    int m_nWalFrames GUARDED_BY(m_csDb) = 0;            // frames in the WAL after the last commit
    int m_nCheckpointedFrames GUARDED_BY(m_csDb) = 0;   // of those, copied to the database by our last checkpoint
    sqlite3_stmt* m_pInsert GUARDED_BY(m_csDb) = nullptr;
    sqlite3_stmt* m_pInsertMany GUARDED_BY(m_csDb) = nullptr;  // kRowsPerInsert rows
    sqlite3_stmt* m_pFirst GUARDED_BY(m_csDb) = nullptr;
    sqlite3_stmt* m_pAfterSame GUARDED_BY(m_csDb) = nullptr;
    sqlite3_stmt* m_pAfterLower GUARDED_BY(m_csDb) = nullptr;
    sqlite3_stmt* m_pExact GUARDED_BY(m_csDb) = nullptr;
    sqlite3_stmt* m_pDelete GUARDED_BY(m_csDb) = nullptr;
    sqlite3_stmt* m_pDeleteExpired GUARDED_BY(m_csDb) = nullptr;
    sqlite3_stmt* m_pBegin GUARDED_BY(m_csDb) = nullptr;     // BEGIN IMMEDIATE, COMMIT, ROLLBACK: prepared once,
    sqlite3_stmt* m_pCommit GUARDED_BY(m_csDb) = nullptr;    // since every send runs them
    sqlite3_stmt* m_pRollback GUARDED_BY(m_csDb) = nullptr;
    sqlite3_stmt* m_pPageCount GUARDED_BY(m_csDb) = nullptr;  // PRAGMA page_count, prepared when first needed
    // Outgoing queues: the connection that reads in arrival order. It never writes and never
    // checkpoints, not even when it closes, so it needs no file lock.
    platform::CriticalSection m_csRead;
    sqlite3* m_pReadDb GUARDED_BY(m_csRead) = nullptr;
    sqlite3_stmt* m_pReadArrival GUARDED_BY(m_csRead) = nullptr;
    platform::CriticalSection m_csWaiters;
    std::vector<platform::AutoResetEvent*> m_waiters GUARDED_BY(m_csWaiters);
    // Last, so that the members its commit uses are built before it; the destructor stops it
    // before it closes the connections.
    CMqGroupCommitter m_committer;
};

}  // namespace keelway::mq
