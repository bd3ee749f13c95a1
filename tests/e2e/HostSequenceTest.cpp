// A host's whole lifecycle through libkeelway.so, loaded with dlopen from a temporary working
// directory: real queues in a store below that directory, the error and thread lines read back
// from the log files and the messages read back from the queues.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KeelwayLibraryFixture.h"
#include "keelway/keelway.h"
#include "platform/AutoResetEvent.h"
#include "platform/FileLock.h"
#include "platform/Thread.h"
#include "support/FixedText.h"
#include "support/HostRecords.h"

extern "C" int KeelwayHeaderRecordSizeFromC(void);

namespace {

using keelway_test::HostRecords;
using keelway_test::SetText;
using HostSequenceTest = keelway_test::KeelwayLibraryFixture;
using KeelwayApi = keelway_test::KeelwayLibraryFixture::KeelwayApi;

TEST_F(HostSequenceTest, WholeLifecycleDeliversEveryMessageToItsInstanceQueue) {
    const KeelwayApi& kw = m_api;
    ASSERT_EQ(0, kw.InitializeKeelwayErrorLoggerThread());
    ASSERT_EQ(0, kw.SetErrorLogDrainerFileSizeKW(10));
    ASSERT_EQ(0, kw.SetErrorLogDrainerEnableKW(1));

    // Two transactional instances (the later one is the default), one non-transactional, and
    // one of transaction kind 2, which gets a queue but no recovery instance.
    auto init = InitRecord({{1, KEELWAY_TRANSACTIONAL}, {2, KEELWAY_NON_TRANSACTIONAL},
                            {3, KEELWAY_TRANSACTIONAL}, {4, 2}},
                           3, 2, "HostRun.txt");
    init.m_nStartupTime = 1706659200u;
    SetText(init.m_stBuildInfo.m_szBuildInfo1, "host 7.2");
    ASSERT_EQ(0, kw.InitialiseKeelway(&init, sizeof(init)));

    auto syncStart = Sync(KEELWAY_MSG_SYNC_START);
    ASSERT_EQ(0, kw.SynchronizeKeelwayInfo(&syncStart, sizeof(syncStart)));
    auto entity1 = Sync(KEELWAY_MSG_SYNC_INFO, "ENT01", 1);
    ASSERT_EQ(0, kw.SynchronizeKeelwayInfo(&entity1, sizeof(entity1)));
    auto entity3 = Sync(KEELWAY_MSG_SYNC_INFO, "ENT03", 3);
    ASSERT_EQ(0, kw.SynchronizeKeelwayInfo(&entity3, sizeof(entity3)));
    auto syncEnd = Sync(KEELWAY_MSG_SYNC_END);
    ASSERT_EQ(0, kw.SynchronizeKeelwayInfo(&syncEnd, sizeof(syncEnd)));

    auto start = HostRecords::Start();
    ASSERT_EQ(0, kw.StartKeelway(&start, sizeof(start)));

    for (int16_t id : {1, 2, 3}) {
        auto open = HostRecords::State(id, KEELWAY_STATE_OPEN);
        ASSERT_EQ(0, kw.SetKeelwayState(&open, sizeof(open))) << id;
    }
    // Instance 4 has a queue but no recovery instance.
    auto noInstance = HostRecords::State(4, KEELWAY_STATE_NO_CHANGE);
    EXPECT_EQ(-1, kw.SetKeelwayState(&noInstance, sizeof(noInstance)));

    const std::string big(5161, 'z');
    const std::vector<std::pair<SendToKeelwayMsg, std::string>> sends = {
        {HostRecords::Send(KEELWAY_MSG_SEND_SPECIFIC, "first for one", "1"), "kw1"},
        {HostRecords::Send(KEELWAY_MSG_SEND_DEFAULT, "for the default"), "kw3"},
        {HostRecords::Send(KEELWAY_MSG_SEND_NON_TRANS, "for the non-transactional"), "kw2"},
        {HostRecords::Send(KEELWAY_MSG_SEND_SPECIFIC, "second for three", "3"), "kw3"},
        {HostRecords::Send(KEELWAY_MSG_SEND_SPECIFIC, big, "1"), "kw1"},
    };
    for (const auto& s : sends) EXPECT_EQ(0, kw.SendToKeelway(&s.first, sizeof(s.first)));

    auto tooLong = HostRecords::Send(KEELWAY_MSG_SEND_DEFAULT, "x");
    tooLong.m_nDataLength = 5162;
    EXPECT_EQ(-1, kw.SendToKeelway(&tooLong, sizeof(tooLong)));

    auto stop = HostRecords::Stop();
    ASSERT_EQ(0, kw.StopKeelway(&stop, sizeof(stop)));

    // Torn down: every export now fails, silently.
    const auto linesAfterStop = LogLines();
    EXPECT_EQ(-1, kw.StopKeelway(&stop, sizeof(stop)));
    EXPECT_EQ(-1, kw.SendToKeelway(&sends[0].first, sizeof(sends[0].first)));
    EXPECT_EQ(-1, kw.InitialiseKeelway(&init, sizeof(init)));
    EXPECT_EQ(-1, kw.InitializeKeelwayErrorLoggerThread());
    EXPECT_EQ(-1, kw.SetErrorLogDrainerEnableKW(1));
    EXPECT_EQ(linesAfterStop, LogLines());

    // The log: three send threads created, running and ended; the two refusals with their chains.
    int created = 0, running = 0, terminated = 0;
    std::vector<std::vector<std::string>> errors;
    for (const auto& f : linesAfterStop) {
        if (f.size() == 4 && f[3] == "Thread created. |") {
            EXPECT_EQ("KeelwayDll", f[2]);
            ++created;
        } else if (f.size() == 4 && f[3] == "Thread's message queue created. |") {
            EXPECT_EQ("KeelwayDll", f[2]);
            ++running;
        } else if (f.size() == 4 && f[3] == "Thread terminated. |") {
            ++terminated;
        } else if (f.size() == 7) {
            errors.push_back(f);
        } else {
            std::string raw;
            for (const auto& part : f) raw += part + " | ";
            ADD_FAILURE() << "unexpected line: " << raw;
        }
    }
    EXPECT_EQ(3, created);
    EXPECT_EQ(3, running);
    EXPECT_EQ(3, terminated);

    auto tail = [](const std::vector<std::string>& f) {
        return f[3] + " | " + f[4] + " | " + f[5] + " | " + f[6];
    };
    // The state change for instance 4 fails below the interface, which adds its two lines; the
    // too-long send is refused by the validator. Nothing else failed: every send was delivered.
    ASSERT_GE(errors.size(), 5u);
    std::vector<std::string> last;
    for (size_t i = errors.size() - 5; i < errors.size(); ++i) last.push_back(tail(errors[i]));
    EXPECT_EQ((std::vector<std::string>{
                  "CConsumerInterface | SetKeelwayState | Very High Severity | "
                  "SetKeelwayState Failed.",
                  "KEELWAY_API | SetKeelwayState | Very High Severity | SetKeelwayState failed.",
                  "CParameterValidator | IsValidSendParamter | High Severity | "
                  "Invalid Buffer length.",
                  "CConsumerInterface | SendToKeelway | High Severity | "
                  "IsValidSendParamter Failed.",
                  "Dll Main | SendToKeelway | Very High Severity | SendToKeelway failed."}),
              last);
    for (size_t i = 0; i + 5 < errors.size(); ++i) {
        EXPECT_NE("Dll Main", errors[i][3]) << tail(errors[i]);
        EXPECT_NE("KEELWAY_API", errors[i][3]) << tail(errors[i]);
    }

    // The queues: each message once, in order per instance, compressed, with the lifeline label.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"kw1", {"first for one", big}},
        {"kw2", {"for the non-transactional"}},
        {"kw3", {"for the default", "second for three"}},
        {"kw4", {}},
    };
    for (const auto& [queue, payloads] : expected) {
        SCOPED_TRACE(queue);
        auto messages = Drain(*m_mq, ".\\private$\\" + queue);
        ASSERT_EQ(payloads.size(), messages.size());
        for (size_t i = 0; i < payloads.size(); ++i) {
            EXPECT_EQ(payloads[i], Inflate(messages[i].strBody));
            ExpectLifelineProperties(messages[i]);
        }
    }
}

TEST_F(HostSequenceTest, NullRecordsAndWrongOrderAreRefusedThroughTheLibrary) {
    const KeelwayApi& kw = m_api;
    ASSERT_EQ(0, kw.InitializeKeelwayErrorLoggerThread());
    EXPECT_EQ(-1, kw.InitialiseKeelway(nullptr, sizeof(ChannelInitialisationParameters)));
    auto stop = HostRecords::Stop();
    EXPECT_EQ(-1, kw.StopKeelway(&stop, sizeof(stop)));  // before start: everything stays

    // Unloading writes out what is queued.
    Unload();
    std::vector<std::string> lines;
    for (const auto& f : LogLines()) {
        ASSERT_EQ(7u, f.size());
        lines.push_back(f[1] + " | " + f[3] + " | " + f[4] + " | " + f[5] + " | " + f[6]);
    }
    EXPECT_EQ((std::vector<std::string>{
                  "Error occured. | Dll Main | InitialiseKeelway | Very High Severity | "
                  "ChannelInitialisationParameters null.",
                  "Error code pending. | CConsumerInterface | StopKeelway | Very High Severity | "
                  "IsComponentStateStarted Failed.",
                  "Error code pending. | Dll Main | StopKeelway | Very High Severity | "
                  "StopKeelway failed."}),
              lines);
}

TEST(PublicHeader, RecordsHaveTheSameSizesInC) {
    EXPECT_EQ(2735 + 5203, KeelwayHeaderRecordSizeFromC());
}

// Several host threads send at once, each to its own instance: nothing is lost and each
// instance's queue holds its sender's messages in the order they were accepted.
struct Sender {
    const KeelwayApi* api;
    int16_t recoveryID;
    int count;
    int failures;
};

int SenderProc(void* parameter) {
    auto* s = static_cast<Sender*>(parameter);
    for (int n = 0; n < s->count; ++n) {
        auto record = HostRecords::Send(KEELWAY_MSG_SEND_SPECIFIC,
                           "from " + std::to_string(s->recoveryID) + " #" + std::to_string(n),
                           std::to_string(s->recoveryID));
        if (s->api->SendToKeelway(&record, sizeof(record)) != 0) ++s->failures;
    }
    return 0;
}

TEST_F(HostSequenceTest, ConcurrentSendersKeepTheOrderOfEachInstance) {
    const KeelwayApi& kw = m_api;
    ASSERT_EQ(0, kw.InitializeKeelwayErrorLoggerThread());
    // Two instances share a send thread.
    ASSERT_NO_FATAL_FAILURE(StartWith(InitRecord(
        {{1, KEELWAY_TRANSACTIONAL}, {2, KEELWAY_TRANSACTIONAL}, {3, KEELWAY_TRANSACTIONAL}}, 2, 0,
        "Concurrent.txt")));
    for (int16_t id : {1, 2, 3}) {
        auto open = HostRecords::State(id, KEELWAY_STATE_OPEN);
        ASSERT_EQ(0, kw.SetKeelwayState(&open, sizeof(open)));
    }

    constexpr int kCount = 200;
    Sender senders[3] = {{&kw, 1, kCount, 0}, {&kw, 2, kCount, 0}, {&kw, 3, kCount, 0}};
    std::vector<std::unique_ptr<keelway::platform::Thread>> threads;
    for (auto& s : senders) {
        threads.push_back(keelway::platform::Thread::Start(
            SenderProc, &s, keelway::platform::Thread::kPriorityNormal));
        ASSERT_NE(nullptr, threads.back());
    }
    for (auto& t : threads) t->Join();
    for (const auto& s : senders) EXPECT_EQ(0, s.failures) << s.recoveryID;

    auto stop = HostRecords::Stop();
    ASSERT_EQ(0, kw.StopKeelway(&stop, sizeof(stop)));

    for (int id = 1; id <= 3; ++id) {
        SCOPED_TRACE(id);
        auto messages = Drain(*m_mq, QueueName(id));
        ASSERT_EQ(static_cast<size_t>(kCount), messages.size());
        for (int n = 0; n < kCount; ++n) {
            EXPECT_EQ("from " + std::to_string(id) + " #" + std::to_string(n), messages[n].strBody);
        }
    }
    for (const auto& f : LogLines()) EXPECT_NE(7u, f.size()) << "error line: " << f[3] << " | " << f[6];
}

// The queue's writer cannot commit while another process holds the queue's lock file: the stop
// must commit what waits in the group before it returns.
TEST_F(HostSequenceTest, StopCommitsWhatWaitsInTheQueueStore) {
    const KeelwayApi& kw = m_api;
    ASSERT_NO_FATAL_FAILURE(StartWith(InitRecord({{1, KEELWAY_TRANSACTIONAL}}, 1, 0, "StopCommits.txt")));
    auto open = HostRecords::State(1, KEELWAY_STATE_OPEN);
    ASSERT_EQ(0, kw.SetKeelwayState(&open, sizeof(open)));
    keelway::platform::FileLock held;
    ASSERT_TRUE(held.Open((m_temp.Path() / "mq" / "queues" / "kw1.db-lock").string()));
    ASSERT_TRUE(held.Lock());
    constexpr int kCount = 100;
    for (int n = 0; n < kCount; ++n) {
        auto send = HostRecords::Send(KEELWAY_MSG_SEND_SPECIFIC, "waiting #" + std::to_string(n), "1");
        ASSERT_EQ(0, kw.SendToKeelway(&send, sizeof(send)));
    }
    struct Stopper {
        const KeelwayApi* kw;
        int16_t result = -2;
        keelway::platform::AutoResetEvent done;
    } stopper{&kw, -2, {}};
    auto thread = keelway::platform::Thread::Start(
        [](void* p) {
            auto* s = static_cast<Stopper*>(p);
            auto stop = HostRecords::Stop();
            s->result = s->kw->StopKeelway(&stop, sizeof(stop));
            s->done.Set();
            return 0;
        },
        &stopper, keelway::platform::Thread::kPriorityNormal);
    ASSERT_NE(nullptr, thread);
    // A correct stop cannot return here; a wrong one is caught most of the time.
    EXPECT_EQ(keelway::platform::AutoResetEvent::WaitResult::TimedOut, stopper.done.Wait(100));
    held.Unlock();
    thread->Join();
    EXPECT_EQ(0, stopper.result);
    auto messages = Drain(*m_mq, QueueName(1));
    ASSERT_EQ(static_cast<size_t>(kCount), messages.size());
    for (int n = 0; n < kCount; ++n) EXPECT_EQ("waiting #" + std::to_string(n), messages[n].strBody);
}

}  // namespace
