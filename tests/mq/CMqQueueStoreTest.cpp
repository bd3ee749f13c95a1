// The queue files: WAL mode, what is synced when, the lock file every write takes, and
// checkpoints that keep the WAL bounded.
#include "MqTestSupport.h"

#include <atomic>

#include "mq/CMqQueueStore.h"
#include "platform/AutoResetEvent.h"
#include "platform/FileLock.h"
#include "platform/Thread.h"

namespace mqtest {
namespace {

using keelway::platform::AutoResetEvent;
using keelway::platform::FileLock;
using keelway::platform::PrivateFiles;
using keelway::platform::Thread;

// A VFS over the default one that counts the syncs of WAL files, so a test sees what reaches
// the disk. Installed as the default VFS while it lives.
class SyncCountingVfs {
public:
    SyncCountingVfs() {
        s_pReal = sqlite3_vfs_find(nullptr);
        m_vfs = *s_pReal;
        m_vfs.zName = "keelway-test-sync-counting";
        m_vfs.szOsFile = static_cast<int>(sizeof(File)) + s_pReal->szOsFile;
        m_vfs.xOpen = &Open;
        m_vfs.pNext = nullptr;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~SyncCountingVfs() {
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(s_pReal, 1);
    }
    SyncCountingVfs(const SyncCountingVfs&) = delete;
    SyncCountingVfs& operator=(const SyncCountingVfs&) = delete;

    static int WalSyncs() { return s_walSyncs.load(); }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
        bool wal;
    };
    static sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
        File* counted = reinterpret_cast<File*>(file);
        counted->real = reinterpret_cast<sqlite3_file*>(counted + 1);
        counted->wal = (flags & SQLITE_OPEN_WAL) != 0;
        counted->base.pMethods = nullptr;
        int rc = s_pReal->xOpen(s_pReal, name, counted->real, flags, outFlags);
        if (rc != SQLITE_OK) {
            if (counted->real->pMethods != nullptr) counted->real->pMethods->xClose(counted->real);
            return rc;
        }
        static sqlite3_io_methods methods = MakeMethods(counted->real->pMethods);
        counted->base.pMethods = &methods;
        return SQLITE_OK;
    }

    static sqlite3_io_methods MakeMethods(const sqlite3_io_methods* real) {
        sqlite3_io_methods m = *real;
        m.xClose = [](sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); };
        m.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), b, n, o); };
        m.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
            return Real(f)->pMethods->xWrite(Real(f), b, n, o);
        };
        m.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return Real(f)->pMethods->xTruncate(Real(f), s); };
        m.xSync = [](sqlite3_file* f, int flags) {
            if (reinterpret_cast<File*>(f)->wal) ++s_walSyncs;
            return Real(f)->pMethods->xSync(Real(f), flags);
        };
        m.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return Real(f)->pMethods->xFileSize(Real(f), s); };
        m.xLock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); };
        m.xUnlock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); };
        m.xCheckReservedLock = [](sqlite3_file* f, int* r) { return Real(f)->pMethods->xCheckReservedLock(Real(f), r); };
        m.xFileControl = [](sqlite3_file* f, int op, void* a) { return Real(f)->pMethods->xFileControl(Real(f), op, a); };
        m.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
        m.xDeviceCharacteristics = [](sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); };
        m.xShmMap = [](sqlite3_file* f, int i, int s, int e, void volatile** p) {
            return Real(f)->pMethods->xShmMap(Real(f), i, s, e, p);
        };
        m.xShmLock = [](sqlite3_file* f, int o, int n, int fl) { return Real(f)->pMethods->xShmLock(Real(f), o, n, fl); };
        m.xShmBarrier = [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
        m.xShmUnmap = [](sqlite3_file* f, int d) { return Real(f)->pMethods->xShmUnmap(Real(f), d); };
        m.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return Real(f)->pMethods->xFetch(Real(f), o, n, p); };
        m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) { return Real(f)->pMethods->xUnfetch(Real(f), o, p); };
        return m;
    }

    static inline sqlite3_vfs* s_pReal = nullptr;
    static inline std::atomic<int> s_walSyncs{0};
    sqlite3_vfs m_vfs{};
};

using QueueStoreTest = MqStoreTest;

TEST_F(QueueStoreTest, ExpressSendIsInTheStoreForASecondConnectionAtOnce) {
    auto format = MakeQueue("visible");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    ASSERT_MQ(kMqOk, Send(sender, "express body"));
    ReadOnlyQueueFile reader(QueueFile("visible"));
    EXPECT_EQ("wal", reader.Query("PRAGMA journal_mode"));
    for (const char* companion : {"-wal", "-shm", CMqQueueStore::kLockSuffix}) {
        EXPECT_EQ(0600, PrivateFiles::Permissions(QueueFile("visible") + companion)) << companion;
    }
    EXPECT_EQ("express body", reader.Query("SELECT body FROM messages"));
    // And for another queue manager with a connection of its own.
    CMqQueueManager other(m_strRoot);
    MqQueueHandle receiver = kMqNullHandle;
    ASSERT_MQ(kMqOk, other.MQOpenQueue(format.c_str(), MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &receiver));
    ReceiveProps props;
    ASSERT_MQ(kMqOk, other.MQReceiveMessage(receiver, 0, MQ_ACTION_RECEIVE, props.Get(), nullptr, nullptr,
                                            kMqNullHandle, nullptr));
    EXPECT_EQ("express body", props.Body());
    EXPECT_EQ("0", reader.Query("SELECT count(*) FROM messages"));
}

TEST_F(QueueStoreTest, RecoverableCommitsSyncTheWalAndExpressOnesDoNot) {
    SyncCountingVfs vfs;
    auto format = MakeQueue("durable");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    MqQueueHandle receiver = Open(format, MQ_RECEIVE_ACCESS);
    // The first commit into a fresh WAL syncs its header, whatever the level.
    ASSERT_MQ(kMqOk, Send(sender, "start"));
    ASSERT_EQ("start", ReceiveBody(receiver));
    const struct {
        const char* what;
        uint8_t delivery;
        bool receive;
        bool synced;
    } steps[] = {
        {"express send", MQMSG_DELIVERY_EXPRESS, false, false},
        {"recoverable send", MQMSG_DELIVERY_RECOVERABLE, false, true},
        {"express send after a recoverable one", MQMSG_DELIVERY_EXPRESS, false, false},
        {"receive of the express message", 0, true, false},
        {"receive of the recoverable message", 0, true, true},
        {"receive of the last express message", 0, true, false},
    };
    for (const auto& step : steps) {
        const int before = SyncCountingVfs::WalSyncs();
        if (step.receive) {
            // Receive order is arrival here: express, recoverable, express.
            MqResult result = kMqOk;
            ReceiveBody(receiver, &result);
            ASSERT_MQ(kMqOk, result) << step.what;
        } else {
            ASSERT_MQ(kMqOk, Send(sender, step.what, 3, step.delivery)) << step.what;
        }
        const int syncs = SyncCountingVfs::WalSyncs() - before;
        if (step.synced) {
            EXPECT_GE(syncs, 1) << step.what << " must be on disk when it returns";
        } else {
            EXPECT_EQ(0, syncs) << step.what << " waits for a later sync";
        }
    }
    ASSERT_MQ(kMqOk, m_pMq->MQCloseQueue(sender));
    ASSERT_MQ(kMqOk, m_pMq->MQCloseQueue(receiver));
    m_pMq.reset();  // every connection through the counting VFS is closed before it goes
}

TEST_F(QueueStoreTest, AWriterHoldingTheLockFileHoldsBackSendsButNotReaders) {
    auto format = MakeQueue("locked");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    ASSERT_MQ(kMqOk, Send(sender, "before"));
    const std::string lockFile = QueueFile("locked") + CMqQueueStore::kLockSuffix;
    EXPECT_EQ(0600, PrivateFiles::Permissions(lockFile));
    FileLock held;
    ASSERT_TRUE(held.Open(lockFile));
    ASSERT_TRUE(held.Lock());
    struct Context {
        MqStoreTest* test;
        MqQueueHandle sender;
        AutoResetEvent sent;
        std::atomic<MqResult> result{kMqErrorGeneric};
    } context{this, sender, {}, {}};
    auto thread = Thread::Start(
        [](void* p) {
            auto* c = static_cast<Context*>(p);
            c->result = c->test->Send(c->sender, "while locked");
            c->sent.Set();
            return 0;
        },
        &context, Thread::kPriorityNormal);
    ASSERT_TRUE(thread);
    // A correct store can never finish the send here; a wrong one is caught most of the time.
    EXPECT_EQ(AutoResetEvent::WaitResult::TimedOut, context.sent.Wait(200));
    ReadOnlyQueueFile reader(QueueFile("locked"));
    EXPECT_EQ("before", reader.Query("SELECT group_concat(body) FROM messages")) << "readers need no lock";
    held.Unlock();
    EXPECT_EQ(AutoResetEvent::WaitResult::Signalled, context.sent.Wait());
    thread->Join();
    EXPECT_MQ(kMqOk, context.result.load());
    EXPECT_EQ("2", reader.Query("SELECT count(*) FROM messages"));
}

TEST_F(QueueStoreTest, CheckpointsKeepTheWalBoundedAndClosingFoldsItIntoTheDatabase) {
    auto format = MakeQueue("bounded");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    const std::string file = QueueFile("bounded");
    const std::string body(1024, 'w');
    constexpr int kSends = 4000;  // several times the frames that start a checkpoint
    size_t largest = 0;
    for (int i = 1; i <= kSends; ++i) {
        ASSERT_MQ(kMqOk, Send(sender, body));
        if (i % 200 != 0) continue;
        std::string wal;
        ASSERT_TRUE(PrivateFiles::ReadWholeFile(file + "-wal", &wal));
        largest = std::max(largest, wal.size());
    }
    // A WAL frame is a 24-byte header and a 4096-byte page; one send writes a few frames.
    const size_t bound = 32 + (CMqQueueStore::kCheckpointFrames + 16) * (24 + 4096);
    EXPECT_GT(largest, 0u);
    EXPECT_LE(largest, bound) << "the WAL grows without checkpoints";
    ASSERT_MQ(kMqOk, m_pMq->MQCloseQueue(sender));
    m_pMq.reset();
    EXPECT_FALSE(PrivateFiles::IsFile(file + "-wal")) << "the last connection folds the WAL into the database";
    ReadOnlyQueueFile reader(file);
    EXPECT_EQ(std::to_string(kSends), reader.Query("SELECT count(*) FROM messages"));
    EXPECT_EQ("ok", reader.Query("PRAGMA integrity_check"));
}

TEST_F(QueueStoreTest, ConnectionLeftOnADeletedQueueLeavesTheNewQueueOfThatNameAlone) {
    auto format = MakeQueue("reborn");
    MqQueueHandle old = Open(format, MQ_SEND_ACCESS);
    ASSERT_MQ(kMqOk, Send(old, "old"));
    ASSERT_MQ(kMqOk, m_pMq->DeleteQueue(".\\private$\\reborn"));
    for (const char* companion : {"", "-wal", "-shm", CMqQueueStore::kLockSuffix}) {
        EXPECT_FALSE(PrivateFiles::IsFile(QueueFile("reborn") + companion)) << companion;
    }
    MakeQueue("reborn");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    ASSERT_MQ(kMqOk, Send(sender, "new"));
    EXPECT_MQ(kMqErrorQueueDeleted, Send(old, "lost"));
    // Closing the old connection must neither checkpoint into nor remove the new queue's WAL.
    ASSERT_MQ(kMqOk, m_pMq->MQCloseQueue(old));
    EXPECT_TRUE(PrivateFiles::IsFile(QueueFile("reborn") + "-wal"));
    ReadOnlyQueueFile reader(QueueFile("reborn"));
    EXPECT_EQ("new", reader.Query("SELECT group_concat(body) FROM messages"));
    EXPECT_EQ("ok", reader.Query("PRAGMA integrity_check"));
}

}  // namespace
}  // namespace mqtest
