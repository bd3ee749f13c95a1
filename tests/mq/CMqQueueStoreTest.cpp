// The queue files: WAL mode, what is synced when, the lock file every write takes, and
// checkpoints that keep the WAL bounded.
#include "MqTestSupport.h"
#include "WalWatchingVfs.h"

#include <atomic>

#include "mq/store/CMqQueueStore.h"
#include "platform/AutoResetEvent.h"
#include "platform/FileLock.h"
#include "platform/Thread.h"

namespace mqtest {
namespace {

using keelway::platform::AutoResetEvent;
using keelway::platform::FileLock;
using keelway::platform::PrivateFiles;
using keelway::platform::Thread;

using QueueStoreTest = MqStoreTest;

TEST_F(QueueStoreTest, ExpressSendIsSeenByASecondConnectionOnceItsGroupIsCommitted) {
    auto format = MakeQueue("visible");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    ASSERT_MQ(kMqOk, Send(sender, "express body"));
    // Another queue manager with a connection of its own sees it without this one closing
    // anything: the writer commits a lone message at once.
    CMqQueueManager other(m_strRoot);
    MqQueueHandle receiver = kMqNullHandle;
    ASSERT_MQ(kMqOk, other.MQOpenQueue(format.c_str(), MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &receiver));
    ReceiveProps peeked;
    ASSERT_MQ(kMqOk, other.MQReceiveMessage(receiver, 30000, MQ_ACTION_PEEK_CURRENT, peeked.Get(), nullptr, nullptr,
                                            kMqNullHandle, nullptr));
    EXPECT_EQ("express body", peeked.Body());
    ReadOnlyQueueFile reader(QueueFile("visible"));
    EXPECT_EQ("wal", reader.Query("PRAGMA journal_mode"));
    for (const char* companion : {"-wal", "-shm", CMqQueueStore::kLockSuffix}) {
        EXPECT_EQ(0600, PrivateFiles::Permissions(QueueFile("visible") + companion)) << companion;
    }
    EXPECT_EQ("express body", reader.Query("SELECT body FROM messages"));
    ReceiveProps props;
    ASSERT_MQ(kMqOk, other.MQReceiveMessage(receiver, 0, MQ_ACTION_RECEIVE, props.Get(), nullptr, nullptr,
                                            kMqNullHandle, nullptr));
    EXPECT_EQ("express body", props.Body());
    EXPECT_EQ("0", reader.Query("SELECT count(*) FROM messages"));
}

TEST_F(QueueStoreTest, RecoverableCommitsSyncTheWalAndExpressOnesDoNot) {
    WalWatchingVfs vfs;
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
        const int before = vfs.WalSyncs();
        if (step.receive) {
            // Receive order is arrival here: express, recoverable, express.
            MqResult result = kMqOk;
            ReceiveBody(receiver, &result);
            ASSERT_MQ(kMqOk, result) << step.what;
        } else {
            ASSERT_MQ(kMqOk, Send(sender, step.what, 3, step.delivery)) << step.what;
        }
        const int syncs = vfs.WalSyncs() - before;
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
    ASSERT_MQ(kMqOk, Send(sender, "before", 3, MQMSG_DELIVERY_RECOVERABLE));  // committed when it returns
    const std::string lockFile = QueueFile("locked") + CMqQueueStore::kLockSuffix;
    EXPECT_EQ(0600, PrivateFiles::Permissions(lockFile));
    FileLock held;
    ASSERT_TRUE(held.Open(lockFile));
    ASSERT_TRUE(held.Lock());
    // An express send only joins the group; its commit waits for the lock.
    ASSERT_MQ(kMqOk, Send(sender, "express"));
    struct Context {
        MqStoreTest* test;
        MqQueueHandle sender;
        AutoResetEvent sent;
        std::atomic<MqResult> result{kMqErrorGeneric};
    } context{this, sender, {}, {}};
    auto thread = Thread::Start(
        [](void* p) {
            auto* c = static_cast<Context*>(p);
            c->result = c->test->Send(c->sender, "while locked", 3, MQMSG_DELIVERY_RECOVERABLE);
            c->sent.Set();
            return 0;
        },
        &context, Thread::kPriorityNormal);
    ASSERT_TRUE(thread);
    // A correct store can never finish the recoverable send here; a wrong one is caught most of the time.
    EXPECT_EQ(AutoResetEvent::WaitResult::TimedOut, context.sent.Wait(200));
    ReadOnlyQueueFile reader(QueueFile("locked"));
    EXPECT_EQ("before", reader.Query("SELECT group_concat(body) FROM messages")) << "readers need no lock";
    held.Unlock();
    EXPECT_EQ(AutoResetEvent::WaitResult::Signalled, context.sent.Wait());
    thread->Join();
    EXPECT_MQ(kMqOk, context.result.load());
    EXPECT_EQ("before,express,while locked", reader.Query("SELECT group_concat(body) FROM messages"));
}

TEST_F(QueueStoreTest, CheckpointsKeepTheWalBoundedAndClosingFoldsItIntoTheDatabase) {
    auto format = MakeQueue("bounded");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    const std::string file = QueueFile("bounded");
    const std::string body(1024, 'w');
    constexpr int kSends = 4000;  // several times the frames that start a checkpoint
    size_t largest = 0;
    for (int i = 1; i <= kSends; ++i) {
        // Every 50th is recoverable: it returns once it and the express ones before it are
        // committed, so the groups stay at most 50 messages.
        ASSERT_MQ(kMqOk, Send(sender, body, 3, i % 50 == 0 ? MQMSG_DELIVERY_RECOVERABLE : MQMSG_DELIVERY_EXPRESS));
        if (i % 200 != 0) continue;
        std::string wal;
        ASSERT_TRUE(PrivateFiles::ReadWholeFile(file + "-wal", &wal));
        largest = std::max(largest, wal.size());
    }
    // A WAL frame is a 24-byte header and a 4096-byte page; a group of 50 writes about 20.
    const size_t bound = 32 + (CMqQueueStore::kCheckpointFrames + 64) * (24 + 4096);
    EXPECT_GT(largest, 0u);
    EXPECT_LE(largest, bound) << "the WAL grows without checkpoints";
    ASSERT_MQ(kMqOk, m_pMq->MQCloseQueue(sender));
    m_pMq.reset();
    EXPECT_FALSE(PrivateFiles::IsFile(file + "-wal")) << "the last connection folds the WAL into the database";
    ReadOnlyQueueFile reader(file);
    EXPECT_EQ(std::to_string(kSends), reader.Query("SELECT count(*) FROM messages"));
    EXPECT_EQ("ok", reader.Query("PRAGMA integrity_check"));
}

TEST_F(QueueStoreTest, AnOutgoingQueueIsReadInArrivalOrderBesideItsWritesAndClosesWithoutAWal) {
    const std::string file = m_strTemp + "/outgoing.db";
    MqResult result = kMqErrorGeneric;
    auto store = CMqQueueStore::Open(file, "outgoing", "outgoing", true, &result);
    ASSERT_MQ(kMqOk, result);
    for (int i = 1; i <= 5; ++i) {
        MqStoredMessage message;
        message.body = "m" + std::to_string(i);
        message.priority = i == 4 ? 7 : 3;  // arrival order, not receive order
        ASSERT_MQ(kMqOk, store->Insert(std::move(message)));
    }
    auto bodies = [&](int64_t after, size_t limit, std::vector<int64_t>* arrivals = nullptr) {
        std::vector<MqStoredMessage> read;
        EXPECT_MQ(kMqOk, store->ReadInArrivalOrder(after, limit, &read));
        std::string text;
        for (const MqStoredMessage& message : read) {
            text += (text.empty() ? "" : ",") + message.body;
            if (arrivals != nullptr) arrivals->push_back(message.arrival);
        }
        return text;
    };
    std::vector<int64_t> first;
    EXPECT_EQ("m1,m2,m3", bodies(0, 3, &first));
    ASSERT_EQ(3u, first.size());
    {
        // A writer of another process holds the queue: reading needs no lock.
        FileLock held;
        ASSERT_TRUE(held.Open(file + CMqQueueStore::kLockSuffix));
        ASSERT_TRUE(held.Lock());
        EXPECT_EQ("m4,m5", bodies(first.back(), 10));
    }
    ASSERT_MQ(kMqOk, store->RemoveArrivals(first, false));
    EXPECT_EQ("m4,m5", bodies(0, 10)) << "the removal's commit is seen by the next read";
    store.reset();
    EXPECT_FALSE(PrivateFiles::IsFile(file + "-wal")) << "the last connection folds the WAL into the database";
    ReadOnlyQueueFile reader(file);
    EXPECT_EQ("m4,m5", reader.Query("SELECT group_concat(body) FROM (SELECT body FROM messages ORDER BY arrival)"));
    EXPECT_EQ("ok", reader.Query("PRAGMA integrity_check"));
}

TEST_F(QueueStoreTest, ConnectionLeftOnADeletedQueueLeavesTheNewQueueOfThatNameAlone) {
    auto format = MakeQueue("reborn");
    MqQueueHandle old = Open(format, MQ_SEND_ACCESS);
    ASSERT_MQ(kMqOk, Send(old, "old"));
    ASSERT_MQ(kMqOk, m_pMq->SettleSends(old, true, nullptr, nullptr));  // committed before the delete
    ASSERT_MQ(kMqOk, m_pMq->DeleteQueue(".\\private$\\reborn"));
    for (const char* companion : {"", "-wal", "-shm", CMqQueueStore::kLockSuffix}) {
        EXPECT_FALSE(PrivateFiles::IsFile(QueueFile("reborn") + companion)) << companion;
    }
    MakeQueue("reborn");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    ASSERT_MQ(kMqOk, Send(sender, "new", 3, MQMSG_DELIVERY_RECOVERABLE));
    // The writer finds the queue gone when it takes the lock for the group: the recoverable send
    // that waits for it hears so, and so does every later send through the old connection.
    EXPECT_MQ(kMqErrorQueueDeleted, Send(old, "lost", 3, MQMSG_DELIVERY_RECOVERABLE));
    EXPECT_MQ(kMqErrorQueueDeleted, Send(old, "lost too"));
    // Closing the old connection must neither checkpoint into nor remove the new queue's WAL.
    ASSERT_MQ(kMqOk, m_pMq->MQCloseQueue(old));
    EXPECT_TRUE(PrivateFiles::IsFile(QueueFile("reborn") + "-wal"));
    ReadOnlyQueueFile reader(QueueFile("reborn"));
    EXPECT_EQ("new", reader.Query("SELECT group_concat(body) FROM messages"));
    EXPECT_EQ("ok", reader.Query("PRAGMA integrity_check"));
}

}  // namespace
}  // namespace mqtest
