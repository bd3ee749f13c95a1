// Group commit in the queue store: many senders, one transaction per group, recoverable
// senders synced before they return, closing commits what waits, failed commits retried.
#include "MqTestSupport.h"
#include "WalWatchingVfs.h"

#include <atomic>
#include <map>
#include <sstream>
#include <thread>

#include "mq/store/CMqQueueStore.h"
#include "platform/AutoResetEvent.h"
#include "platform/Environment.h"
#include "platform/FileLock.h"
#include "platform/Thread.h"

namespace mqtest {
namespace {

using keelway::platform::AutoResetEvent;
using keelway::platform::FileLock;
using keelway::platform::Thread;

// Runs body(i) on count threads at once and joins them.
template <typename Body>
void OnThreads(int count, Body body) {
    struct Context {
        Body* body;
        int index;
    };
    std::vector<Context> contexts(static_cast<size_t>(count));
    std::vector<std::unique_ptr<Thread>> threads;
    for (int i = 0; i < count; ++i) {
        contexts[static_cast<size_t>(i)] = {&body, i};
        threads.push_back(Thread::Start(
            [](void* p) {
                auto* c = static_cast<Context*>(p);
                (*c->body)(c->index);
                return 0;
            },
            &contexts[static_cast<size_t>(i)], Thread::kPriorityNormal));
        ASSERT_TRUE(threads.back());
    }
    for (auto& thread : threads) thread->Join();
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

class GroupCommitTest : public MqStoreTest {
protected:
    std::string LockFile(const std::string& name) const { return QueueFile(name) + CMqQueueStore::kLockSuffix; }
    // Takes the queue's lock file as another process's writer would.
    bool HoldLockFile(FileLock& held, const std::string& name) const { return held.Open(LockFile(name)) && held.Lock(); }
    // The bodies of a queue in arrival order, read by a connection of its own.
    std::vector<std::string> Bodies(const std::string& name) {
        ReadOnlyQueueFile reader(QueueFile(name));
        return Split(reader.Query("SELECT group_concat(body, '|') FROM (SELECT body FROM messages ORDER BY arrival)"),
                     '|');
    }
    std::shared_ptr<CMqQueueStore> OpenStore(const std::string& name) {
        MqResult result = kMqErrorGeneric;
        auto store = CMqQueueStore::Open(QueueFile(name), name, "local", false, &result);
        EXPECT_MQ(kMqOk, result);
        return store;
    }
    static MqStoredMessage Message(const std::string& body, uint8_t delivery) {
        MqStoredMessage message;
        message.body = body;
        message.delivery = delivery;
        return message;
    }
};

TEST_F(GroupCommitTest, ManySendersLoseAndRepeatNothingKeepTheirOrderAndRecoverableOnesAreSyncedOnReturn) {
    WalWatchingVfs vfs;
    auto format = MakeQueue("many");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    constexpr int kThreads = 8;
    constexpr int kEach = 300;
    std::atomic<int> failures{0}, unsynced{0};
    OnThreads(kThreads, [&](int thread) {
        for (int i = 0; i < kEach; ++i) {
            const std::string name = std::to_string(thread) + "-" + std::to_string(i);
            const bool recoverable = i % 4 == 3;
            const std::string body = recoverable ? name + " " + WalWatchingVfs::Marker(name) : name;
            if (MqFailed(Send(sender, body, 3, recoverable ? MQMSG_DELIVERY_RECOVERABLE : MQMSG_DELIVERY_EXPRESS))) {
                ++failures;
            } else if (recoverable && !vfs.Synced(name)) {
                ++unsynced;
            }
        }
    });
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, unsynced.load()) << "recoverable sends returned before their message was synced";
    ASSERT_MQ(kMqOk, m_pMq->MQCloseQueue(sender));  // commits the express messages still waiting
    std::map<int, int> next;  // per sender the index expected next
    size_t count = 0;
    for (const std::string& body : Bodies("many")) {
        int thread = -1, index = -1;
        ASSERT_EQ(2, std::sscanf(body.c_str(), "%d-%d", &thread, &index)) << body;
        EXPECT_EQ(next[thread], index) << "sender " << thread << " out of order, lost or repeated";
        next[thread] = index + 1;
        ++count;
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach), count);
    m_pMq.reset();  // every connection through the VFS is closed before it goes
}

TEST_F(GroupCommitTest, RecoverableSendersThatWaitTogetherShareOneSync) {
    WalWatchingVfs vfs;
    MakeQueue("shared");
    {
        auto store = OpenStore("shared");
        ASSERT_TRUE(store);
        FileLock held;
        ASSERT_TRUE(HoldLockFile(held, "shared"));
        // The writer takes this one and waits for the lock; the others form the next group.
        ASSERT_MQ(kMqOk, store->Insert(Message("first", MQMSG_DELIVERY_EXPRESS)));
        constexpr int kSenders = 8;
        std::atomic<int> failures{0}, unsynced{0};
        int syncsBefore = 0;
        struct Release {
            CMqQueueStore* store;
            FileLock* held;
            int* syncsBefore;
            WalWatchingVfs* vfs;
        } release{store.get(), &held, &syncsBefore, &vfs};
        auto releaser = Thread::Start(
            [](void* p) {
                auto* r = static_cast<Release*>(p);
                while (r->store->Waiting() < 1 + kSenders) std::this_thread::yield();
                *r->syncsBefore = r->vfs->WalSyncs();
                r->held->Unlock();
                return 0;
            },
            &release, Thread::kPriorityNormal);
        ASSERT_TRUE(releaser);
        OnThreads(kSenders, [&](int i) {
            const std::string name = "r" + std::to_string(i);
            if (MqFailed(store->Insert(Message(WalWatchingVfs::Marker(name), MQMSG_DELIVERY_RECOVERABLE)))) {
                ++failures;
            } else if (!vfs.Synced(name)) {
                ++unsynced;
            }
        });
        releaser->Join();
        EXPECT_EQ(0, failures.load());
        EXPECT_EQ(0, unsynced.load());
        // At most two groups: the first message's, and one for the eight (one more sync for the
        // header of a fresh WAL).
        EXPECT_LE(vfs.WalSyncs() - syncsBefore, 3) << "each recoverable sender synced on its own";
        EXPECT_EQ(static_cast<size_t>(1 + kSenders), Bodies("shared").size());
    }
    m_pMq.reset();
}

TEST_F(GroupCommitTest, ClosingTheHandleOrTheQueueManagerCommitsWhatWaits) {
    const struct {
        const char* what;
        bool wholeManager;
    } cases[] = {{"closing the handle", false}, {"destroying the queue manager", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!m_pMq) m_pMq = std::make_unique<CMqQueueManager>(m_strRoot);
        const std::string name = "close" + std::to_string(n++);
        MqQueueHandle sender = Open(MakeQueue(name), MQ_SEND_ACCESS);
        FileLock held;
        ASSERT_TRUE(HoldLockFile(held, name));
        constexpr int kMessages = 50;
        for (int i = 0; i < kMessages; ++i) ASSERT_MQ(kMqOk, Send(sender, "m" + std::to_string(i)));
        struct Closer {
            GroupCommitTest* test;
            MqQueueHandle sender;
            bool wholeManager;
            AutoResetEvent closed;
        } closer{this, sender, c.wholeManager, {}};
        auto thread = Thread::Start(
            [](void* p) {
                auto* k = static_cast<Closer*>(p);
                if (k->wholeManager) {
                    k->test->m_pMq.reset();
                } else {
                    k->test->m_pMq->MQCloseQueue(k->sender);
                }
                k->closed.Set();
                return 0;
            },
            &closer, Thread::kPriorityNormal);
        ASSERT_TRUE(thread);
        // A correct store cannot finish closing here; a wrong one is caught most of the time.
        EXPECT_EQ(AutoResetEvent::WaitResult::TimedOut, closer.closed.Wait(100));
        held.Unlock();
        thread->Join();
        std::vector<std::string> bodies = Bodies(name);
        ASSERT_EQ(static_cast<size_t>(kMessages), bodies.size());
        EXPECT_EQ("m0", bodies.front());
        EXPECT_EQ("m" + std::to_string(kMessages - 1), bodies.back());
    }
}

// The store keeps no clock and tries nothing again: a failed group is given up at once, and its
// sender hears what was lost, from SettleSends (with the count) or else from its next send or
// its close (the express contract of every other user of the queue manager).
TEST_F(GroupCommitTest, AFailedGroupIsGivenUpAtOnceAndItsSenderHearsOfIt) {
    WalWatchingVfs vfs;
    auto format = MakeQueue("failed");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    ASSERT_MQ(kMqOk, Send(sender, "before", 3, MQMSG_DELIVERY_RECOVERABLE));
    vfs.FailWalWrites(1000000);  // a disk that keeps failing
    uint64_t accepted = 0;
    for (int i = 0; i < 10; ++i) {
        if (MqSucceeded(Send(sender, "e" + std::to_string(i)))) ++accepted;
    }
    ASSERT_GT(accepted, 0u);
    uint64_t lost = 0;
    EXPECT_TRUE(MqFailed(m_pMq->SettleSends(sender, true, nullptr, &lost)));
    // Every accepted one that was not committed; the refused ones were never the store's.
    EXPECT_EQ(accepted, lost);
    vfs.FailWalWrites(0);
    ASSERT_MQ(kMqOk, Send(sender, "after"));  // reported already: this one is taken
    ASSERT_MQ(kMqOk, m_pMq->MQCloseQueue(sender));
    EXPECT_EQ((std::vector<std::string>{"before", "after"}), Bodies("failed"));

    // A user that never asks hears it from the close.
    sender = Open(format, MQ_SEND_ACCESS);
    vfs.FailWalWrites(1000000);
    ASSERT_MQ(kMqOk, Send(sender, "lost"));
    EXPECT_TRUE(MqFailed(m_pMq->MQCloseQueue(sender)));
    EXPECT_MQ(kMqErrorInvalidHandle, m_pMq->MQCloseQueue(sender)) << "closed all the same";
    vfs.FailWalWrites(0);
    EXPECT_EQ((std::vector<std::string>{"before", "after"}), Bodies("failed"));
    m_pMq.reset();
}

// What is committed of a sender's messages is always the first ones it sent: once one of its
// groups fails, what it sent after is given up too (not committed after a hole), and its next
// send is refused once.
TEST_F(GroupCommitTest, WhatIsCommittedOfASendersMessagesIsAlwaysTheFirstOnes) {
    ASSERT_TRUE(keelway::platform::Environment::Set(CMqQueueStore::kLockTimeoutVariable, "300"));
    auto format = MakeQueue("prefix");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    MqQueueHandle other = Open(format, MQ_SEND_ACCESS);
    FileLock held;
    ASSERT_TRUE(HoldLockFile(held, "prefix"));
    // The writer takes the first and waits for the lock past its time-out; the rest form the
    // next group, which would commit once the lock is free.
    for (int i = 0; i < 10; ++i) ASSERT_MQ(kMqOk, Send(sender, "a" + std::to_string(i)));
    uint64_t lost = 0;
    EXPECT_MQ(kMqErrorIoTimeout, m_pMq->SettleSends(sender, true, nullptr, &lost));
    EXPECT_EQ(10u, lost);
    held.Unlock();
    ASSERT_MQ(kMqOk, Send(other, "other"));  // another handle never had a failure
    ASSERT_MQ(kMqOk, Send(sender, "b0"));
    EXPECT_MQ(kMqOk, m_pMq->SettleSends(sender, true, nullptr, &lost));
    EXPECT_EQ(0u, lost);
    ASSERT_MQ(kMqOk, m_pMq->MQCloseQueue(sender));
    ASSERT_MQ(kMqOk, m_pMq->MQCloseQueue(other));
    EXPECT_EQ((std::vector<std::string>{"other", "b0"}), Bodies("prefix"));
    keelway::platform::Environment::Unset(CMqQueueStore::kLockTimeoutVariable);
}

// A large group is inserted many rows a statement: every row keeps its own fields, the absent
// ones included (none taken from the row before it in the statement or from the statement's
// last run), in the order handed in.
TEST_F(GroupCommitTest, EveryMessageOfALargeGroupIsStoredWithItsOwnFieldsInOrder) {
    MakeQueue("fields");
    auto store = OpenStore("fields");
    ASSERT_TRUE(store);
    FileLock held;
    ASSERT_TRUE(HoldLockFile(held, "fields"));  // the writer waits at its first group; the rest forms the next
    const size_t count = 3 * CMqQueueStore::kRowsPerInsert + 5;
    std::string expected;
    for (size_t i = 0; i < count; ++i) {
        MqStoredMessage message;
        message.priority = static_cast<uint8_t>(i % 8);
        message.delivery = MQMSG_DELIVERY_EXPRESS;
        message.label = i % 3 == 0 ? "" : "label " + std::to_string(i);
        message.appSpecific = static_cast<uint32_t>(i * 7);
        message.body = i % 5 == 4 ? "" : "body " + std::to_string(i);
        message.sentTime = 1000 + static_cast<int64_t>(i);
        message.timeToReachQueue = i % 2 == 1 ? static_cast<int64_t>(i) : -1;
        message.timeToBeReceived = i % 4 == 1 ? 100 + static_cast<int64_t>(i) : -1;
        message.expires = i % 8 != 5;
        message.destination = i % 3 == 1 ? "DIRECT=TCP:10.0.0.5\\private$\\q" + std::to_string(i) : "";
        auto absent = [](int64_t value) { return value < 0 ? std::string("-") : std::to_string(value); };
        expected += std::to_string(message.priority) + "|" + message.label + "|" + std::to_string(message.appSpecific) +
                    "|blob:" + message.body + "|" + std::to_string(message.sentTime) + "|" +
                    absent(message.timeToReachQueue) + "|" + absent(message.timeToBeReceived) + "|" +
                    absent(message.expires && message.timeToBeReceived >= 0 ? message.sentTime + message.timeToBeReceived
                                                                            : -1) +
                    "|" + (message.destination.empty() ? "-" : message.destination) + "\n";
        ASSERT_MQ(kMqOk, store->Insert(std::move(message)));
    }
    held.Unlock();
    ASSERT_MQ(kMqOk, store->Flush());
    ReadOnlyQueueFile reader(QueueFile("fields"));
    EXPECT_EQ(expected,
              reader.Query("SELECT group_concat(row, '') FROM (SELECT priority || '|' || label || '|' || app_specific ||"
                           " '|' || typeof(body) || ':' || CAST(body AS TEXT) || '|' || sent_time || '|' ||"
                           " ifnull(time_to_reach_queue, '-') || '|' || ifnull(time_to_be_received, '-') || '|' ||"
                           " ifnull(expires_at, '-') || '|' || ifnull(destination, '-') || char(10) AS row"
                           " FROM messages ORDER BY arrival)"));
}

TEST_F(GroupCommitTest, ASendBeyondTheBoundOfTheFormingGroupWaitsAndThenSucceeds) {
    MakeQueue("bounded");
    auto store = OpenStore("bounded");
    ASSERT_TRUE(store);
    FileLock held;
    ASSERT_TRUE(HoldLockFile(held, "bounded"));
    constexpr int kMessages = 12;
    const size_t size = CMqQueueStore::kGroupBytes / 4;  // four fill the forming group
    struct Sender {
        CMqQueueStore* store;
        size_t size;
        std::atomic<int> failures{0};
        AutoResetEvent done;
    } sender{store.get(), size, {}, {}};
    auto thread = Thread::Start(
        [](void* p) {
            auto* s = static_cast<Sender*>(p);
            for (int i = 0; i < kMessages; ++i) {
                if (MqFailed(s->store->Insert(Message(std::string(s->size, static_cast<char>('a' + i)),
                                                      MQMSG_DELIVERY_EXPRESS)))) {
                    ++s->failures;
                }
            }
            s->done.Set();
            return 0;
        },
        &sender, Thread::kPriorityNormal);
    ASSERT_TRUE(thread);
    // The group in the writer's hands and a full forming group: at most eight messages wait.
    EXPECT_EQ(AutoResetEvent::WaitResult::TimedOut, sender.done.Wait(200));
    EXPECT_LE(store->Waiting(), 8u);
    held.Unlock();
    thread->Join();
    EXPECT_EQ(0, sender.failures.load()) << "a send never fails for want of room";
    EXPECT_MQ(kMqOk, store->Flush());
    ReadOnlyQueueFile reader(QueueFile("bounded"));
    EXPECT_EQ(std::to_string(kMessages), reader.Query("SELECT count(*) FROM messages"));
}

}  // namespace
}  // namespace mqtest
