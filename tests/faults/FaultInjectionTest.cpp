// The library over a queue manager that fails chosen calls: each failure leaves its exact chain
// of error lines, the library goes on once the fault is gone, and (under the sanitizers)
// nothing leaks. The core is linked statically, so the faulty queue manager can be installed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/LibraryLifetime.h"
#include "drainers/CInstanceStatistics.h"
#include "drainers/CQSendMessageProcessor.h"
#include "faults/ErrorChains.h"
#include "faults/FaultQueueManager.h"
#include "logging/CUtilityManager.h"
#include "platform/AutoResetEvent.h"
#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "platform/FileLock.h"
#include "mq/store/CMqQueueStore.h"
#include "platform/ResourceLimits.h"
#include "routing/CKeelwayController.h"
#include "routing/CRecoveryInstanceInfo.h"
#include "routing/CRecoveryInstanceManagerTS.h"
#include "stress/HostLibrary.h"

namespace faults_test {
namespace {

using namespace reliability;

constexpr uint32_t kWaitMs = 20000;

// Public: the table cases below are plain functions that drive the fixture.
class FaultInjectionTest : public ::testing::Test {
public:
    void SetUp() override {
        m_dir = std::make_unique<TempWorkDir>("keelway-faults");
        m_admin = std::make_unique<CMqQueueManager>();
        for (int id = 1; id <= 2; ++id) ASSERT_EQ(kMqOk, m_admin->CreateQueue(QueuePath(id)));
        m_previous = IQueueManager::Install(&m_faulty);
        KeelwayAttach();
        ASSERT_NE(nullptr, g_pcUtilityManager);
        ASSERT_EQ(0, InitializeKeelwayErrorLoggerThread());
    }

    void TearDown() override {
        KeelwayDetach();
        IQueueManager::Install(m_previous);
        m_admin.reset();
        m_dir.reset();
    }

    // Up to started, both queues still closed.
    void InitSyncStart(int16_t nThreads = 2) {
        const auto init = InitRecord(2, nThreads);
        ASSERT_EQ(0, InitialiseKeelway(&init, sizeof(init)));
        for (int16_t code : {KEELWAY_MSG_SYNC_START, KEELWAY_MSG_SYNC_END}) {
            const auto sync = SyncRecord(code);
            ASSERT_EQ(0, SynchronizeKeelwayInfo(&sync, sizeof(sync)));
        }
        const auto start = HeaderRecord<StartupParameter>(KEELWAY_MSG_START);
        ASSERT_EQ(0, StartKeelway(&start, sizeof(start)));
    }

    int16_t State(int16_t id, int16_t state) {
        const auto record = StateRecord(id, state);
        return SetKeelwayState(&record, sizeof(record));
    }
    int16_t Send(int16_t id, const std::string& data) {
        const auto record = SendRecord(KEELWAY_MSG_SEND_SPECIFIC, data, std::to_string(id));
        return SendToKeelway(&record, sizeof(record));
    }
    int16_t Stop() {
        const auto stop = HeaderRecord<StopParameters>(KEELWAY_MSG_STOP);
        return StopKeelway(&stop, sizeof(stop));
    }

    // The error lines written since the last call.
    Chain NewLines() {
        if (g_pcUtilityManager != nullptr) {
            EXPECT_TRUE(g_pcUtilityManager->WaitForErrorLogIdle(kWaitMs));
        }
        Chain all = ErrorTails(m_dir->Path());
        Chain fresh(all.begin() + static_cast<long>(std::min(m_seen, all.size())), all.end());
        m_seen = all.size();
        return fresh;
    }

    std::vector<std::string> Stored(int id) { return PeekAll(*m_admin, QueueName(id)); }

    // Waits for a condition that another thread brings about; false after 20 s.
    template <typename Condition>
    bool WaitUntil(Condition condition) {
        keelway::platform::AutoResetEvent pace;
        for (uint32_t waited = 0; waited < kWaitMs; waited += 5) {
            if (condition()) return true;
            pace.Wait(5);
        }
        return condition();
    }

    std::unique_ptr<TempWorkDir> m_dir;
    std::unique_ptr<CMqQueueManager> m_admin;
    FaultQueueManager m_faulty{IQueueManager::Default()};
    IQueueManager* m_previous = nullptr;
    size_t m_seen = 0;
};

struct OpenFault {
    const char* name;
    FaultQueueManager::Operation op;
    MqResult code;
};

class OpenFaultTest : public FaultInjectionTest, public ::testing::WithParamInterface<OpenFault> {};

TEST_P(OpenFaultTest, FailedOpenLeavesItsChainAndTheNextOpenDelivers) {
    InitSyncStart();
    NewLines();
    m_faulty.Arm(GetParam().op, GetParam().code);
    EXPECT_EQ(-1, State(1, KEELWAY_STATE_OPEN));
    EXPECT_EQ(OpenFailedChain(), NewLines());
    EXPECT_EQ(1, m_faulty.Failed(GetParam().op));

    // The queue stayed closed; the next open works and the library goes on.
    EXPECT_EQ(0, State(1, KEELWAY_STATE_OPEN));
    EXPECT_EQ(0, Send(1, "after the fault"));
    EXPECT_EQ(0, Stop());
    EXPECT_EQ(Chain{}, NewLines());
    EXPECT_EQ(std::vector<std::string>{"after the fault"}, Stored(1));
}

INSTANTIATE_TEST_SUITE_P(
    QueueManagerCodes, OpenFaultTest,
    // The library's queue paths are format names, opened without a path conversion.
    ::testing::Values(OpenFault{"OpenAccessDenied", FaultQueueManager::kOpen, kMqErrorAccessDenied},
                      OpenFault{"OpenQueueNotFound", FaultQueueManager::kOpen, kMqErrorQueueNotFound},
                      OpenFault{"OpenServiceNotAvailable", FaultQueueManager::kOpen, kMqErrorServiceNotAvailable}),
    [](const ::testing::TestParamInfo<OpenFault>& info) { return std::string(info.param.name); });

struct SendFault {
    MqResult code;
    const char* text;  // the cause line's text for the code
};
const SendFault kPermanentSendFaults[] = {
    {kMqErrorInvalidHandle, "MQSendMessage failed with 0xC00E0007: An invalid handle passed to a function."},
    {kMqErrorAccessDenied, "MQSendMessage failed with 0xC00E0025: Access is denied."}};
const SendFault kTransientSendFaults[] = {
    {kMqErrorInsufficientResources,
     "MQSendMessage failed with 0xC00E0027: There are not enough resources to carry out the operation."},
    {kMqErrorServiceNotAvailable, "MQSendMessage failed with 0xC00E000B: The Message Queues service is not available."},
    {kMqErrorIoTimeout,
     "MQSendMessage failed with 0xC00E001B: The queue's lock was held by another process past its time-out."}};

// The cause line of an outage, written once before the chain of its first failure.
std::string CauseLine(const char* szText) {
    return Occured("CSpecMSMQSendQueue", "SendMsgToQ", "Very High Severity", szText);
}
// The chain of a send dropped at the first failure of its outage: the cause, then the chain.
Chain CausedDropChain(const char* szText) {
    Chain chain = SendDroppedChain("SendMessage.");
    chain.insert(chain.begin(), CauseLine(szText));
    return chain;
}

TEST_F(FaultInjectionTest, FailedSendThatCannotClearDropsOnlyThatMessageAtOnce) {
    InitSyncStart();
    ASSERT_EQ(0, State(1, KEELWAY_STATE_OPEN));
    NewLines();
    for (const SendFault& c : kPermanentSendFaults) {
        SCOPED_TRACE(CMqQueueManager::ResultText(c.code));
        const int failedBefore = m_faulty.Failed(FaultQueueManager::kSend);
        m_faulty.Arm(FaultQueueManager::kSend, c.code, FaultQueueManager::kEveryCall);
        EXPECT_EQ(0, Send(1, "lost"));
        ASSERT_TRUE(WaitUntil([&] { return m_faulty.Failed(FaultQueueManager::kSend) > failedBefore; }));
        m_faulty.DisarmAll();
        EXPECT_EQ(0, Send(1, "kept"));
        ASSERT_TRUE(WaitUntil([&] { return Stored(1).size() == 1; }));
        EXPECT_EQ(CausedDropChain(c.text), NewLines());
        EXPECT_EQ(std::vector<std::string>{"kept"}, Stored(1));
        EXPECT_EQ(failedBefore + 1, m_faulty.Failed(FaultQueueManager::kSend)) << "tried once only";
        m_admin->PurgeQueue(".\\private$\\" + QueueName(1));
    }
    EXPECT_EQ(0, Stop());
}

// A full disk, an unavailable store, a lock held past its time-out: the send thread keeps the
// message and tries again, so nothing is lost and the order stays; the first failure leaves the
// cause once and the recovery one line.
TEST_F(FaultInjectionTest, SendFailuresThatCanClearAreTriedAgainInOrder) {
    InitSyncStart();
    ASSERT_EQ(0, State(1, KEELWAY_STATE_OPEN));
    NewLines();
    for (const SendFault& c : kTransientSendFaults) {
        SCOPED_TRACE(CMqQueueManager::ResultText(c.code));
        m_faulty.Arm(FaultQueueManager::kSend, c.code, 3);
        for (const char* body : {"first", "second", "third"}) EXPECT_EQ(0, Send(1, body));
        // The recovery is written once what was tried again is committed.
        ASSERT_TRUE(WaitUntil([&] { return ErrorTails(m_dir->Path()).size() >= m_seen + 4; }));
        EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), Stored(1));
        const Chain dropped = CausedDropChain(c.text);
        EXPECT_EQ((Chain{dropped[0], dropped[1], dropped[2],
                         Occured("CQSendMessageProcessor", "SendMessageToSpecificQ", "Informational.",
                                 "Send recovered after 4 tries.")}),
                  NewLines());
        m_faulty.DisarmAll();
        m_admin->PurgeQueue(".\\private$\\" + QueueName(1));
    }
    EXPECT_EQ(0, Stop());
}

// Past the retry limit, counted from the outage's first failure, what the queue holds is given
// up at once with one line that counts it; the next message that works ends the outage.
TEST_F(FaultInjectionTest, AnOutageLongerThanTheRetryLimitGivesUpItsMessagesWithOneLineThatCountsThem) {
    ASSERT_TRUE(keelway::platform::Environment::Set(CQSendMessageProcessor::kRetryLimitVariable, "100"));
    InitSyncStart();
    ASSERT_EQ(0, State(1, KEELWAY_STATE_OPEN));
    NewLines();
    m_faulty.Arm(FaultQueueManager::kSend, kMqErrorServiceNotAvailable, FaultQueueManager::kEveryCall);
    EXPECT_EQ(0, Send(1, "lost 1"));
    EXPECT_EQ(0, Send(1, "lost 2"));
    ASSERT_TRUE(WaitUntil([&] { return ErrorTails(m_dir->Path()).size() >= m_seen + 4; }));
    const Chain lines = NewLines();
    ASSERT_EQ(4u, lines.size());
    const Chain dropped = CausedDropChain(kTransientSendFaults[1].text);
    EXPECT_EQ((Chain{dropped[0], dropped[1], dropped[2]}), Chain(lines.begin(), lines.begin() + 3));
    EXPECT_EQ(0u, lines[3].find(Occured("CQSendMessageProcessor", "SendMessageToSpecificQ", "High Severity",
                                         "2 message(s) for queue 1_SND given up after ")))
        << lines[3];
    EXPECT_NE(std::string::npos, lines[3].find(": 0xC00E000B.")) << lines[3];
    // The instance's statistics: both dropped for the retry limit after tries again, the queue
    // failing with the cause's code.
    CRecoveryInstanceInfo* pInstance = nullptr;
    ASSERT_EQ(0, g_pcKeelwayController->GetRecoveryInstanceManager()->GetRecoveryInstanceInfo(1, pInstance));
    CInstanceStatistics::Counts counts = pInstance->Statistics().Read();
    EXPECT_EQ(2u, counts.nAccepted);
    EXPECT_EQ(2u, counts.anDropped[CInstanceStatistics::kRetryLimit]);
    EXPECT_EQ(2u, counts.Dropped());
    EXPECT_GT(counts.nRetried, 0u);
    EXPECT_EQ(kMqErrorServiceNotAvailable, counts.nLastFailure);
    m_faulty.DisarmAll();
    EXPECT_EQ(0, Send(1, "kept"));
    ASSERT_TRUE(WaitUntil([&] { return pInstance->Statistics().Read().nDelivered == 1; }));
    counts = pInstance->Statistics().Read();
    EXPECT_EQ(0, counts.nLastFailure);
    EXPECT_EQ(0u, counts.nWaiting);
    EXPECT_EQ(0, Stop());
    EXPECT_EQ(Chain{}, NewLines());
    EXPECT_EQ(std::vector<std::string>{"kept"}, Stored(1));
    keelway::platform::Environment::Unset(CQSendMessageProcessor::kRetryLimitVariable);
}

// A commit that fails on demand, in the real store: the queue's lock file held by "another
// process" past the lock's time-out makes every commit of the queue fail with 0xC00E001B, as
// a writer of another process would (the lock follows flock(2): two open files exclude each
// other inside one process too).
class HeldQueueLock {
public:
    explicit HeldQueueLock(const fs::path& dir, int id)
        : m_path((dir / "mq" / "queues" / (QueueName(id) + ".db-lock")).string()) {}
    bool Hold() { return m_lock.Open(m_path) && m_lock.Lock(); }
    void Release() { m_lock.Unlock(); }

private:
    std::string m_path;
    keelway::platform::FileLock m_lock;
};

class CommitOutageTest : public FaultInjectionTest {
public:
    void Configure(const char* szRetryLimitMs) {
        keelway::platform::Environment::Set(CQSendMessageProcessor::kRetryLimitVariable, szRetryLimitMs);
        keelway::platform::Environment::Set(keelway::mq::CMqQueueStore::kLockTimeoutVariable, "100");
    }
    void TearDown() override {
        keelway::platform::Environment::Unset(CQSendMessageProcessor::kRetryLimitVariable);
        keelway::platform::Environment::Unset(keelway::mq::CMqQueueStore::kLockTimeoutVariable);
        // Detached at once; the files still open close with the library.
        if (m_bMounted) keelway::platform::ChildProcess::Run({"/bin/umount", "-l", (m_dir->Path() / "mq").string()}, {});
        m_bMounted = false;
        FaultInjectionTest::TearDown();
    }
    // The store on a 1 MiB tmpfs of its own, with both queues made again there; false where
    // this process may not mount one.
    bool StoreOnASmallDisk() {
        const std::string root = (m_dir->Path() / "mq").string();
        if (keelway::platform::ChildProcess::Run({"/bin/mount", "-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", root}, {}) != 0) {
            return false;
        }
        m_bMounted = true;
        for (int id = 1; id <= 2; ++id) EXPECT_EQ(kMqOk, m_admin->CreateQueue(QueuePath(id)));
        return true;
    }
    // Both instances on one send thread, both queues open.
    void BringUpOnOneThread() {
        ASSERT_NO_FATAL_FAILURE(InitSyncStart(1));
        ASSERT_EQ(0, State(1, KEELWAY_STATE_OPEN));
        ASSERT_EQ(0, State(2, KEELWAY_STATE_OPEN));
        NewLines();
    }
    void SendAll(int16_t id, const std::vector<std::string>& bodies) {
        for (const std::string& body : bodies) ASSERT_EQ(0, Send(id, body));
    }
    // Waits until the log holds a line that contains text; the lines written so far.
    bool WaitForLine(const std::string& text) {
        return WaitUntil([&] {
            for (const std::string& line : ErrorTails(m_dir->Path())) {
                if (line.find(text) != std::string::npos) return true;
            }
            return false;
        });
    }
    // How many messages the lines account for: one per dropped send's chain, and the count of
    // each line that gives messages up.
    bool m_bMounted = false;
    static size_t Accounted(const Chain& lines) {
        size_t n = 0;
        for (const std::string& line : lines) {
            if (line.find("| SendMessageToSpecificQ Failed.") != std::string::npos) ++n;
            const size_t at = line.find("| High Severity | ");
            unsigned long given = 0;
            if (at != std::string::npos && line.find(" given up after ") != std::string::npos &&
                std::sscanf(line.c_str() + at + 18, "%lu message(s)", &given) == 1) {
                n += given;
            }
        }
        return n;
    }
};

const char kCommitCause[] =
    "MQSendMessage (its group's commit) failed with 0xC00E001B: The queue's lock was held by another process past its "
    "time-out.";

// The store's failure paths, one case each, through the library and the real store.
TEST_F(CommitOutageTest, WhatKeelwayReportsIsWhatTheQueueHolds) {
    const std::vector<std::string> five = {"m0", "m1", "m2", "m3", "m4"};
    const struct Case {
        const char* name;
        const char* retryLimitMs;
        bool lockFirstQueue;  // its commits fail until the case releases the lock
        void (*run)(CommitOutageTest& t, HeldQueueLock& lock, const std::vector<std::string>& five);
        bool smallDisk = false;  // the store on a 1 MiB disk of its own
    } cases[] = {
        // Why 1: the group's failure reaches the send thread, which sends it again; the
        // recovery is written once they are committed, and nothing is lost.
        {"fail then succeed", "60000", true,
         [](CommitOutageTest& t, HeldQueueLock& lock, const std::vector<std::string>& five) {
             t.SendAll(1, five);
             ASSERT_TRUE(t.WaitForLine(kCommitCause));
             lock.Release();
             ASSERT_TRUE(t.WaitForLine("Send recovered after "));
             EXPECT_EQ(five, t.Stored(1));
             const Chain lines = t.NewLines();
             ASSERT_EQ(2u, lines.size()) << ::testing::PrintToString(lines);
             EXPECT_EQ(CauseLine(kCommitCause), lines[0]);
             EXPECT_NE(std::string::npos, lines[1].find("Send recovered after ")) << lines[1];
             EXPECT_EQ(0, t.Stop());
         }},
        // Why 1: past the limit every message held is given up with one line that counts it.
        {"fail past the limit", "400", true,
         [](CommitOutageTest& t, HeldQueueLock& lock, const std::vector<std::string>& five) {
             t.SendAll(1, five);
             ASSERT_TRUE(t.WaitForLine(" given up after "));
             lock.Release();
             const Chain lines = t.NewLines();
             EXPECT_EQ(CauseLine(kCommitCause), lines.at(0));
             EXPECT_EQ(5u, Accounted(lines)) << ::testing::PrintToString(lines);
             EXPECT_EQ(0, t.Stop());
             EXPECT_TRUE(t.Stored(1).empty());
         }},
        // Why 2: a failing queue holds up no other queue of its send thread.
        {"a failing neighbour", "60000", true,
         [](CommitOutageTest& t, HeldQueueLock& lock, const std::vector<std::string>& five) {
             t.SendAll(1, {"held"});
             ASSERT_TRUE(t.WaitForLine(kCommitCause));
             t.SendAll(2, five);
             // Delivered while the neighbour's queue is still locked.
             EXPECT_TRUE(t.WaitUntil([&] { return t.Stored(2).size() == five.size(); }));
             EXPECT_EQ(five, t.Stored(2));
             lock.Release();
             EXPECT_EQ(0, t.Stop());
             EXPECT_EQ(std::vector<std::string>{"held"}, t.Stored(1));
         }},
        // Why 3: a stop waits for a failing queue the retry limit once, and counts what it
        // gives up on one line.
        {"fail while a stop waits", "400", true,
         [](CommitOutageTest& t, HeldQueueLock& lock, const std::vector<std::string>& five) {
             t.SendAll(1, five);
             t.SendAll(2, {"neighbour"});
             EXPECT_EQ(0, t.Stop());
             lock.Release();
             const Chain lines = t.NewLines();
             EXPECT_EQ(5u, Accounted(lines)) << ::testing::PrintToString(lines);
             size_t givenUpLines = 0;
             for (const std::string& line : lines) givenUpLines += line.find(" given up after ") != std::string::npos;
             EXPECT_EQ(1u, givenUpLines);
             EXPECT_TRUE(t.Stored(1).empty());
             EXPECT_EQ(std::vector<std::string>{"neighbour"}, t.Stored(2));
         }},
        // Why 7: a queue deleted under the host: every send after the delete is accounted for.
        {"a delete in the middle of a group", "60000", false,
         [](CommitOutageTest& t, HeldQueueLock&, const std::vector<std::string>& five) {
             t.SendAll(1, {"before"});
             ASSERT_TRUE(t.WaitUntil([&] { return t.Stored(1).size() == 1; }));
             ASSERT_EQ(kMqOk, t.m_admin->DeleteQueue(".\\private$\\" + QueueName(1)));
             t.SendAll(1, five);
             EXPECT_EQ(0, t.Stop());
             EXPECT_EQ(five.size(), Accounted(t.NewLines()));
         }},
        // Why 4: on a full disk a receiver drains every message while the send thread keeps
        // trying the rest again, which go in as the receives make room.
        {"a full disk with a receiver", "60000", false,
         [](CommitOutageTest& t, HeldQueueLock&, const std::vector<std::string>&) {
             // More than the disk holds, even compressed: letters in a fixed pseudo-random
             // order, small enough that a group of 64 fits the WAL of so small a disk.
             const size_t count = 800;
             uint32_t seed = 12345;
             for (size_t i = 0; i < count; ++i) {
                 std::string data(1500, ' ');
                 for (char& c : data) c = static_cast<char>('!' + (seed = seed * 1103515245u + 12345u) % 94u);
                 ASSERT_EQ(0, t.Send(1, data));
             }
             ASSERT_TRUE(t.WaitForLine("0xC00E0027")) << "the disk never filled";
             MqQueueHandle receiver = kMqNullHandle;
             ASSERT_EQ(kMqOk, t.m_admin->OpenQueueByName(".\\private$\\" + QueueName(1), MQ_RECEIVE_ACCESS, &receiver));
             std::vector<uint8_t> body(KEELWAY_SEND_DATA_SIZE * 2 + 64);
             size_t received = 0;
             MqResult failure = kMqOk;
             while (received < count) {
                 MqPropId ids[1] = {PROPID_M_BODY};
                 MqPropVariant vars[1] = {};
                 vars[0].vt = VT_VECTOR | VT_UI1;
                 vars[0].caub.count = static_cast<uint32_t>(body.size());
                 vars[0].caub.data = body.data();
                 MqMessageProps props{1, ids, vars, nullptr};
                 // The send thread's retries come at most 1 s apart.
                 const MqResult rc =
                     t.m_admin->MQReceiveMessage(receiver, 5000, MQ_ACTION_RECEIVE, &props, nullptr, nullptr, kMqNullHandle, nullptr);
                 if (MqFailed(rc)) {
                     failure = rc;
                     break;
                 }
                 ++received;
             }
             EXPECT_EQ(kMqOk, failure) << "after " << received << " received";
             EXPECT_EQ(count, received);
             t.m_admin->MQCloseQueue(receiver);
             EXPECT_EQ(0, t.Stop());
             const Chain lines = t.NewLines();
             EXPECT_EQ(0u, Accounted(lines)) << ::testing::PrintToString(lines);
             EXPECT_TRUE(t.Stored(1).empty());
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(c.retryLimitMs);
        if (c.smallDisk && !StoreOnASmallDisk()) {
            std::printf("%s: skipped, cannot mount a tmpfs here\n", c.name);
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(BringUpOnOneThread());
        HeldQueueLock lock(m_dir->Path(), 1);
        if (c.lockFirstQueue) {
            ASSERT_TRUE(lock.Hold());
        }
        c.run(*this, lock, five);
        lock.Release();
        // Each case in a library and a store of its own.
        TearDown();
        m_seen = 0;
        SetUp();
        if (HasFatalFailure()) return;
    }
}

TEST_F(FaultInjectionTest, FailedCloseKeepsTheQueueOpenAndRefusingUntilItIsOpenedAgain) {
    InitSyncStart();
    ASSERT_EQ(0, State(1, KEELWAY_STATE_OPEN));
    ASSERT_EQ(0, State(2, KEELWAY_STATE_OPEN));
    NewLines();
    m_faulty.Arm(FaultQueueManager::kClose, kMqErrorInvalidHandle);
    EXPECT_EQ(-1, State(1, KEELWAY_STATE_CLOSE));
    EXPECT_EQ(CloseFailedChain(), NewLines());

    // The handle stays open, but the close has cleared the queue's application value, so it
    // refuses every send; the other instance is untouched.
    EXPECT_EQ(0, Send(1, "refused"));
    EXPECT_EQ(0, Send(2, "other instance"));
    ASSERT_TRUE(WaitUntil([&] { return Stored(2).size() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return ErrorTails(m_dir->Path()).size() >= m_seen + 5; }));
    EXPECT_EQ(SendDroppedChain("SendMessage."), NewLines());

    // Asked to open, the queue that is still open sends again with its own application value.
    EXPECT_EQ(0, State(1, KEELWAY_STATE_OPEN));
    EXPECT_EQ((Chain{Pending("CSpecMSMQSendQueue", "OpenMSMQueue", "Very High Severity", "Queue already open.")}),
              NewLines());
    EXPECT_EQ(0, Send(1, "after the open"));
    ASSERT_TRUE(WaitUntil([&] { return Stored(1).size() == 1; }));  // sent before the close below
    // A close that works and an open as well.
    EXPECT_EQ(0, State(1, KEELWAY_STATE_CLOSE));
    EXPECT_EQ(0, State(1, KEELWAY_STATE_OPEN));
    EXPECT_EQ(0, Send(1, "after reopening"));
    EXPECT_EQ(0, Stop());
    EXPECT_EQ(Chain{}, NewLines());
    EXPECT_EQ((std::vector<std::string>{"after the open", "after reopening"}), Stored(1));
    EXPECT_EQ(std::vector<std::string>{"other instance"}, Stored(2));
}

TEST_F(FaultInjectionTest, StopWhoseClosesAllFailStillTearsDownAndDeliversWhatWasStored) {
    InitSyncStart();
    ASSERT_EQ(0, State(1, KEELWAY_STATE_OPEN));
    ASSERT_EQ(0, State(2, KEELWAY_STATE_OPEN));
    for (int i = 0; i < 50; ++i) ASSERT_EQ(0, Send(static_cast<int16_t>(i % 2 + 1), "m" + std::to_string(i)));
    m_faulty.Arm(FaultQueueManager::kClose, kMqErrorServiceNotAvailable, FaultQueueManager::kEveryCall);
    EXPECT_EQ(0, Stop());
    EXPECT_EQ(nullptr, g_pcUtilityManager);
    // No close reached the store, so nothing waited for its commits; the writer makes them
    // at once, and this other connection sees them once they are made.
    EXPECT_TRUE(WaitUntil([&] { return Stored(1).size() == 25u && Stored(2).size() == 25u; }));
    EXPECT_EQ(25u, Stored(1).size());
    EXPECT_EQ(25u, Stored(2).size());
    // The handles the faulty closes kept are the real queue manager's; they go with it.
    m_faulty.DisarmAll();
}

TEST_F(FaultInjectionTest, EveryCallFailingLeavesTheLibraryAnsweringAndStoppable) {
    InitSyncStart();
    for (int op = 0; op < FaultQueueManager::kOperations; ++op) {
        m_faulty.Arm(static_cast<FaultQueueManager::Operation>(op), kMqErrorGeneric, FaultQueueManager::kEveryCall);
    }
    EXPECT_EQ(-1, State(1, KEELWAY_STATE_OPEN));
    EXPECT_EQ(0, Send(1, "never written"));
    EXPECT_EQ(0, State(2, KEELWAY_STATE_NO_CHANGE));
    EXPECT_EQ(0, Stop());
    EXPECT_EQ(0u, Stored(1).size());
}
// Only ZAZLogs, the queue store and the exception log may appear in the working directory.
void ExpectNothingElseWritten(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "ZAZLogs" || name == "mq" ||
                    (name.size() > 13 && name.compare(name.size() - 13, 13, "Exception.txt") == 0))
            << name;
    }
}

TEST_F(FaultInjectionTest, UnusableLogDirectoryStopsOnlyTheInitialisationThatNeedsItsFile) {
    // A file where the log directory should be: no log can be opened (root ignores modes).
    KeelwayDetach();
    fs::remove_all(m_dir->Path() / "ZAZLogs");
    std::ofstream(m_dir->Path() / "ZAZLogs") << "not a directory";
    KeelwayAttach();
    ASSERT_NE(nullptr, g_pcUtilityManager);
    ASSERT_EQ(0, InitializeKeelwayErrorLoggerThread());

    // The configured log file cannot be opened, and that stops the initialisation; every
    // export still answers, and the lines, having nowhere to go, are dropped.
    const auto init = InitRecord(2, 2);
    EXPECT_EQ(-1, InitialiseKeelway(&init, sizeof(init)));
    EXPECT_EQ(-1, Send(1, "not started"));
    EXPECT_EQ(-1, Stop());
    EXPECT_EQ(0, SetErrorLogDrainerFileSizeKW(1));
    EXPECT_TRUE(g_pcUtilityManager->WaitForErrorLogIdle(kWaitMs));
    KeelwayDetach();
    EXPECT_TRUE(fs::is_regular_file(m_dir->Path() / "ZAZLogs"));
    ExpectNothingElseWritten(m_dir->Path());
}

TEST_F(FaultInjectionTest, LogDirectoryLostAfterInitialisationLosesOnlyLogLines) {
    InitSyncStart();
    ASSERT_EQ(0, State(1, KEELWAY_STATE_OPEN));
    EXPECT_TRUE(g_pcUtilityManager->WaitForErrorLogIdle(kWaitMs));
    // The directory goes away; with a size limit of 0 every line needs a new file, which
    // cannot be made.
    fs::rename(m_dir->Path() / "ZAZLogs", m_dir->Path() / "ZAZLogs.gone");
    std::ofstream(m_dir->Path() / "ZAZLogs") << "not a directory";
    ASSERT_EQ(0, SetErrorLogDrainerFileSizeKW(0));
    const auto bad = SendRecord(KEELWAY_MSG_STOP, "x");
    for (int i = 0; i < 100; ++i) EXPECT_EQ(-1, SendToKeelway(&bad, sizeof(bad)));
    EXPECT_TRUE(g_pcUtilityManager->WaitForErrorLogIdle(kWaitMs));
    EXPECT_EQ(0, Send(1, "delivered without a log"));
    EXPECT_EQ(0, Stop());
    EXPECT_EQ(std::vector<std::string>{"delivered without a log"}, Stored(1));
    EXPECT_TRUE(fs::is_regular_file(m_dir->Path() / "ZAZLogs"));
    for (const auto& entry : fs::directory_iterator(m_dir->Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "ZAZLogs" || name == "ZAZLogs.gone" || name == "mq") << name;
    }
}

// In a child process: caps file sizes, fills the log past the cap, then checks that messages
// are still delivered and that no log file grew past the cap. The exit code tells what failed.
int FillLogPastTheFileSizeLimit(FaultInjectionTest& test, const fs::path& dir) {
    constexpr uint64_t kCap = 256 * 1024;
    if (!keelway::platform::ResourceLimits::LimitFileSize(kCap)) return 10;
    const auto init = InitRecord(1, 1);
    if (InitialiseKeelway(&init, sizeof(init)) != 0) return 11;
    for (int16_t code : {KEELWAY_MSG_SYNC_START, KEELWAY_MSG_SYNC_END}) {
        const auto sync = SyncRecord(code);
        if (SynchronizeKeelwayInfo(&sync, sizeof(sync)) != 0) return 12;
    }
    const auto start = HeaderRecord<StartupParameter>(KEELWAY_MSG_START);
    if (StartKeelway(&start, sizeof(start)) != 0) return 13;
    const auto open = StateRecord(1, KEELWAY_STATE_OPEN);
    if (SetKeelwayState(&open, sizeof(open)) != 0) return 14;
    // About 3 lines of 100 to 200 bytes each: far past the cap.
    const auto bad = SendRecord(KEELWAY_MSG_STOP, "x");
    for (int i = 0; i < 3000; ++i) {
        if (SendToKeelway(&bad, sizeof(bad)) != -1) return 15;
    }
    if (!g_pcUtilityManager->WaitForErrorLogIdle(kWaitMs)) return 16;
    for (int i = 0; i < 3; ++i) {
        const auto send = SendRecord(KEELWAY_MSG_SEND_SPECIFIC, "after the cap " + std::to_string(i), "1");
        if (SendToKeelway(&send, sizeof(send)) != 0) return 17;
    }
    const auto stop = HeaderRecord<StopParameters>(KEELWAY_MSG_STOP);
    if (StopKeelway(&stop, sizeof(stop)) != 0) return 18;
    CMqQueueManager reader;
    if (PeekAll(reader, QueueName(1)).size() != 3) return 19;
    uint64_t logged = 0;
    for (const auto& entry : fs::directory_iterator(dir / "ZAZLogs")) {
        if (entry.file_size() > kCap) return 20;
        logged += entry.file_size();
    }
    if (logged < kCap / 2) return 21;  // the cap was reached, so the test means something
    (void)test;
    return 0;
}

TEST_F(FaultInjectionTest, LogFileAtTheFileSizeLimitLeavesTheLibraryWorking) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(std::exit(FillLogPastTheFileSizeLimit(*this, m_dir->Path())), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace faults_test
