// Many host threads sending over five instances through libkeelway.so while other threads
// close and reopen queues and add entities. Afterwards every queue is checked message by
// message against what the library accepted.
//
// KEELWAY_STRESS_MESSAGES: messages per sending thread (default 1000; scripts/stress runs
// the full 50000).
//
// Instances 1 to 3 stay open: each holds exactly the messages accepted for it, once, each
// sender's in the order sent. Instance 4 is closed and reopened (state 3, then 2) only once
// everything accepted for it has been written, with no send to it in between: it holds exactly
// its accepted messages in the order accepted. Instance 5 is closed and reopened while sends go
// on: what a send thread takes while it is closed is dropped and logged, so it holds a subset of
// its accepted messages, once each and in order, and the drops are exactly the logged ones.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <set>

#include "platform/AutoResetEvent.h"
#include "platform/CriticalSection.h"
#include "platform/ScopedLock.h"
#include "platform/Thread.h"
#include "stress/HostLibrary.h"

namespace reliability {
namespace {

using keelway::platform::AutoResetEvent;
using keelway::platform::CriticalSection;
using keelway::platform::ScopedLock;
using keelway::platform::Thread;

constexpr int kSenders = 16;
constexpr int kInstances = 5;
constexpr int kDrainedToggles = 4;  // the instance closed only when drained
constexpr int kFreeToggles = 5;     // the instance closed while sends go on
constexpr uint32_t kDrainWaitMs = 120000;

int MessagesPerSender() {
    std::string value;
    if (keelway::platform::Environment::Get("KEELWAY_STRESS_MESSAGES", &value) && !value.empty()) {
        return std::max(1, std::atoi(value.c_str()));
    }
    return 1000;
}

std::string Payload(int sender, int k, int instance) {
    char text[48];
    std::snprintf(text, sizeof(text), "s=%02d k=%07d q=%d", sender, k, instance);
    return text;
}

bool ParsePayload(const std::string& body, int* sender, int* k, int* instance) {
    char rest = 0;
    return body.size() < 48 && std::sscanf(body.c_str(), "s=%d k=%d q=%d%c", sender, k, instance, &rest) == 3;
}

struct Shared {
    KeelwayApi kw;
    int perSender = 0;
    std::atomic<int> sendersLeft{kSenders};
    std::atomic<bool> sendersDone{false};
    std::atomic<long> refusedSends{0};
    std::atomic<long> failedStateChanges{0};
    std::atomic<long> failedEntities{0};
    std::atomic<long> drainedToggles{0};
    std::atomic<long> freeToggles{0};
    std::atomic<long> entitiesAdded{0};
    std::atomic<bool> drainTimedOut{false};

    // Accepted messages: per instance, per sender, the k values in the order accepted.
    CriticalSection csAccepted;
    std::vector<int> accepted[kInstances + 1][kSenders];

    // Sends to the drained instance and its toggles exclude each other; this list is the
    // order in which its sends were accepted.
    CriticalSection csDrained;
    std::vector<std::string> drainedOrder;

    std::unique_ptr<CMqQueueManager> reader;
};

struct SenderArg {
    Shared* shared;
    int sender;
};

int SenderProc(void* parameter) {
    auto* arg = static_cast<SenderArg*>(parameter);
    Shared& s = *arg->shared;
    std::vector<int> mine[kInstances + 1];
    for (int k = 0; k < s.perSender; ++k) {
        const int instance = (arg->sender + k) % kInstances + 1;
        const std::string payload = Payload(arg->sender, k, instance);
        const SendToKeelwayMsg record =
            SendRecord(KEELWAY_MSG_SEND_SPECIFIC, payload, std::to_string(instance));
        int16_t rc;
        if (instance == kDrainedToggles) {
            ScopedLock lock(s.csDrained);
            rc = s.kw.SendToKeelway(&record, sizeof(record));
            if (rc == 0) s.drainedOrder.push_back(payload);
        } else {
            rc = s.kw.SendToKeelway(&record, sizeof(record));
        }
        if (rc == 0) {
            mine[instance].push_back(k);
        } else {
            ++s.refusedSends;
        }
    }
    {
        ScopedLock lock(s.csAccepted);
        for (int q = 1; q <= kInstances; ++q) s.accepted[q][arg->sender] = std::move(mine[q]);
    }
    if (--s.sendersLeft == 0) s.sendersDone = true;
    return 0;
}

uint64_t StoredCount(CMqQueueManager& mq, const std::string& queue) {
    std::vector<MqQueueListing> listing;
    if (MqFailed(mq.ListQueues(listing))) return 0;
    for (const auto& q : listing) {
        if (!q.outgoing && q.name == queue) return q.messageCount;
    }
    return 0;
}

bool ChangeState(Shared& s, int instance, int16_t state) {
    const KeelwayStateMsg record = StateRecord(static_cast<int16_t>(instance), state);
    if (s.kw.SetKeelwayState(&record, sizeof(record)) == 0) return true;
    ++s.failedStateChanges;
    return false;
}

// Closes and reopens the drained instance's queue, each time once its messages are all written.
int DrainedTogglerProc(void* parameter) {
    Shared& s = *static_cast<Shared*>(parameter);
    AutoResetEvent pace;
    do {
        {
            ScopedLock lock(s.csDrained);
            const uint64_t expected = s.drainedOrder.size();
            uint32_t waited = 0;
            while (StoredCount(*s.reader, QueueName(kDrainedToggles)) < expected) {
                if (waited >= kDrainWaitMs) {
                    s.drainTimedOut = true;
                    return -1;
                }
                pace.Wait(2);
                waited += 2;
            }
            ChangeState(s, kDrainedToggles, KEELWAY_STATE_CLOSE);
            ChangeState(s, kDrainedToggles, KEELWAY_STATE_OPEN);
            ++s.drainedToggles;
        }
        pace.Wait(5);
    } while (!s.sendersDone);
    return 0;
}

// Closes and reopens the other queue while the senders go on.
int FreeTogglerProc(void* parameter) {
    Shared& s = *static_cast<Shared*>(parameter);
    AutoResetEvent pace;
    do {
        ChangeState(s, kFreeToggles, KEELWAY_STATE_CLOSE);
        pace.Wait(1);
        ChangeState(s, kFreeToggles, KEELWAY_STATE_OPEN);
        ++s.freeToggles;
        pace.Wait(3);
    } while (!s.sendersDone);
    return 0;
}

// Entities that arrive after the start, as the host may send them at any time.
int LateEntityProc(void* parameter) {
    Shared& s = *static_cast<Shared*>(parameter);
    AutoResetEvent pace;
    for (int n = 0; n < 9999 && (n == 0 || !s.sendersDone); ++n) {
        char code[8];
        std::snprintf(code, sizeof(code), "L%04d", n);
        const SyncKeelwayMsg record = SyncRecord(KEELWAY_MSG_SYNC_INFO, code, static_cast<int16_t>(n % kInstances + 1));
        if (s.kw.SynchronizeKeelwayInfo(&record, sizeof(record)) == 0) {
            ++s.entitiesAdded;
        } else {
            ++s.failedEntities;
        }
        if (n % 16 == 15) pace.Wait(1);
    }
    return 0;
}

TEST(StressTest, EveryMessageAcceptedWhileItsQueueWasOpenIsStoredOnceInOrder) {
    TempWorkDir dir("keelway-stress");
    CMqQueueManager admin;
    for (int id = 1; id <= kInstances; ++id) ASSERT_EQ(kMqOk, admin.CreateQueue(QueuePath(id)));

    keelway::platform::DynamicLibrary library;
    Shared s;
    std::string error;
    ASSERT_TRUE(LoadApi(library, KEELWAY_SO_PATH, s.kw, &error)) << error;
    s.perSender = MessagesPerSender();
    s.reader = std::make_unique<CMqQueueManager>();
    ASSERT_EQ(0, s.kw.InitializeKeelwayErrorLoggerThread());
    ASSERT_TRUE(BringUp(s.kw, InitRecord(kInstances, kInstances)));

    std::vector<SenderArg> args(kSenders);
    std::vector<std::unique_ptr<Thread>> threads;
    auto start = [&](Thread::Procedure procedure, void* parameter) {
        auto thread = Thread::Start(procedure, parameter, Thread::kPriorityNormal);
        ASSERT_NE(nullptr, thread);
        threads.push_back(std::move(thread));
    };
    start(DrainedTogglerProc, &s);
    start(FreeTogglerProc, &s);
    start(LateEntityProc, &s);
    for (int t = 0; t < kSenders; ++t) {
        args[t] = SenderArg{&s, t};
        start(SenderProc, &args[t]);
    }
    for (auto& thread : threads) thread->Join();
    ASSERT_FALSE(s.drainTimedOut) << "the drained instance's queue did not catch up";

    // The free toggler ended with an open; stop writes out every store before it returns.
    const auto stop = HeaderRecord<StopParameters>(KEELWAY_MSG_STOP);
    ASSERT_EQ(0, s.kw.StopKeelway(&stop, sizeof(stop)));
    library.Close();

    EXPECT_EQ(0, s.refusedSends);
    EXPECT_EQ(0, s.failedStateChanges);
    EXPECT_EQ(0, s.failedEntities);
    EXPECT_GT(s.drainedToggles, 0);
    EXPECT_GT(s.freeToggles, 0);
    EXPECT_GT(s.entitiesAdded, 0);

    long totalAccepted = 0, totalStored = 0, violations = 0, freeDropped = 0;
    for (int q = 1; q <= kInstances; ++q) {
        SCOPED_TRACE("instance " + std::to_string(q));
        MqResult failure = kMqOk;
        const std::vector<std::string> bodies = PeekAll(admin, QueueName(q), &failure);
        EXPECT_EQ(kMqOk, failure) << CMqQueueManager::ResultText(failure);
        totalStored += static_cast<long>(bodies.size());

        // Per sender: the k values stored, in the order stored.
        std::vector<int> stored[kSenders];
        std::set<std::pair<int, int>> seen;
        for (const std::string& body : bodies) {
            int sender = -1, k = -1, instance = -1;
            if (!ParsePayload(body, &sender, &k, &instance) || sender < 0 || sender >= kSenders ||
                instance != q) {
                ++violations;
                ADD_FAILURE() << "torn or misrouted body: " << body;
                continue;
            }
            if (!seen.insert({sender, k}).second) {
                ++violations;
                ADD_FAILURE() << "stored twice: " << body;
            }
            stored[sender].push_back(k);
        }
        for (int t = 0; t < kSenders; ++t) {
            const std::vector<int>& acc = s.accepted[q][t];
            totalAccepted += static_cast<long>(acc.size());
            if (q == kFreeToggles) {
                // A subsequence of what was accepted: nothing invented, nothing reordered.
                size_t i = 0;
                for (int k : stored[t]) {
                    while (i < acc.size() && acc[i] != k) ++i;
                    if (i == acc.size()) {
                        ++violations;
                        ADD_FAILURE() << "sender " << t << ": k=" << k << " out of order or never accepted";
                        break;
                    }
                    ++i;
                }
                freeDropped += static_cast<long>(acc.size()) - static_cast<long>(stored[t].size());
            } else if (stored[t] != acc) {
                ++violations;
                ADD_FAILURE() << "sender " << t << ": " << acc.size() << " accepted, " << stored[t].size()
                              << " stored, or not in the order accepted";
            }
        }
        if (q == kDrainedToggles && bodies != s.drainedOrder) {
            ++violations;
            ADD_FAILURE() << "the drained instance's queue is not in the order accepted";
        }
    }

    // Each message dropped because its queue was closed left its chain; nothing else failed.
    long dropLines = 0, otherErrors = 0;
    for (const std::string& tail : ErrorTails(dir.Path())) {
        if (tail.find("CQSendMessageProcessor | ") != std::string::npos &&
            tail.find("SendMessageToSpecificQ Failed.") != std::string::npos) {
            ++dropLines;
        } else if (tail.find("CQSendMessageProcessor") == std::string::npos &&
                   tail.find("CProcessorDrainer | DoSpecificProcessing") == std::string::npos &&
                   tail.find("CSpecMSMQSendQueue") == std::string::npos &&
                   tail.find("CSpecificMSMQWrapper") == std::string::npos &&
                   tail.find("CMSMQInfoManagerTS") == std::string::npos &&
                   tail.find("CKeelwayController") == std::string::npos) {
            ++otherErrors;
            ADD_FAILURE() << "unexpected error line: " << tail;
        }
    }
    EXPECT_EQ(freeDropped, dropLines) << "drops without their line, or lines without a drop";
    EXPECT_EQ(0, otherErrors);

    std::printf("stress: senders %d, messages accepted %ld, stored %ld, dropped while closed %ld, "
                "toggles %ld drained + %ld free, late entities %ld, violations %ld\n",
                kSenders, totalAccepted, totalStored, freeDropped, s.drainedToggles.load(),
                s.freeToggles.load(), s.entitiesAdded.load(), violations);
}

}  // namespace
}  // namespace reliability
