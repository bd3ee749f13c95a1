// The whole lifecycle under LeakSanitizer: after each scenario every object the library made
// is gone (only what is still reachable from static storage may stay). Built without
// LeakSanitizer, the checks are skipped.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define KEELWAY_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define KEELWAY_HAS_LSAN 1
#endif
#endif
#if defined(KEELWAY_HAS_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

#include "api/LibraryLifetime.h"
#include "logging/CUtilityManager.h"
#include "stress/HostLibrary.h"

namespace faults_test {
namespace {

using namespace reliability;

class LeakTest : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(KEELWAY_HAS_LSAN)
        GTEST_SKIP() << "needs LeakSanitizer (scripts/sanitize asan)";
#endif
        m_dir = std::make_unique<TempWorkDir>("keelway-leaks");
        CMqQueueManager admin;
        for (int id = 1; id <= 5; ++id) ASSERT_EQ(kMqOk, admin.CreateQueue(QueuePath(id)));
    }
    void TearDown() override {
        KeelwayDetach();
        m_dir.reset();
    }

    // Leaked bytes found now; 0 when nothing leaked.
    static int LeakCheck() {
#if defined(KEELWAY_HAS_LSAN)
        return __lsan_do_recoverable_leak_check();
#else
        return 0;
#endif
    }

    static int16_t Send(int16_t id, const std::string& data) {
        const auto record = SendRecord(KEELWAY_MSG_SEND_SPECIFIC, data, std::to_string(id));
        return SendToKeelway(&record, sizeof(record));
    }
    static int16_t State(int16_t id, int16_t state) {
        const auto record = StateRecord(id, state);
        return SetKeelwayState(&record, sizeof(record));
    }
    static int16_t Stop() {
        const auto stop = HeaderRecord<StopParameters>(KEELWAY_MSG_STOP);
        return StopKeelway(&stop, sizeof(stop));
    }
    static KeelwayApi StaticApi() {
        KeelwayApi api;
        api.InitialiseKeelway = &InitialiseKeelway;
        api.SynchronizeKeelwayInfo = &SynchronizeKeelwayInfo;
        api.StartKeelway = &StartKeelway;
        api.SetKeelwayState = &SetKeelwayState;
        api.SendToKeelway = &SendToKeelway;
        api.StopKeelway = &StopKeelway;
        return api;
    }

    std::unique_ptr<TempWorkDir> m_dir;
};

TEST_F(LeakTest, WholeLifecycleWithEveryTechniqueLeavesNothing) {
    for (int16_t technique : {0, 2}) {
        SCOPED_TRACE(technique);
        KeelwayAttach();
        ASSERT_EQ(0, InitializeKeelwayErrorLoggerThread());
        ASSERT_TRUE(BringUp(StaticApi(), InitRecord(5, 3, technique, {1, 0, 1, 0, 2})));
        for (int i = 0; i < 500; ++i) ASSERT_EQ(0, Send(static_cast<int16_t>(i % 4 + 1), std::string(100 + i, 'p')));
        const auto byDefault = SendRecord(KEELWAY_MSG_SEND_DEFAULT, "default");
        EXPECT_EQ(0, SendToKeelway(&byDefault, sizeof(byDefault)));
        const auto nonTrans = SendRecord(KEELWAY_MSG_SEND_NON_TRANS, "non-transactional");
        EXPECT_EQ(0, SendToKeelway(&nonTrans, sizeof(nonTrans)));
        const auto late = SyncRecord(KEELWAY_MSG_SYNC_INFO, "LATE1", 2);
        EXPECT_EQ(0, SynchronizeKeelwayInfo(&late, sizeof(late)));
        EXPECT_EQ(0, State(1, KEELWAY_STATE_CLOSE));
        EXPECT_EQ(0, Send(1, "dropped on the closed queue"));
        EXPECT_EQ(-1, Send(9, "refused"));
        ASSERT_EQ(0, Stop());
        ASSERT_EQ(nullptr, g_pcUtilityManager);
        EXPECT_EQ(0, LeakCheck());
    }
}

TEST_F(LeakTest, StopWithMessagesStillInTheStoresLeavesNothing) {
    KeelwayAttach();
    ASSERT_EQ(0, InitializeKeelwayErrorLoggerThread());
    ASSERT_TRUE(BringUp(StaticApi(), InitRecord(5, 5, 2)));
    ASSERT_EQ(0, State(5, KEELWAY_STATE_CLOSE));
    // Stop comes straight after the sends, with the stores still full.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(0, Send(static_cast<int16_t>(i % 5 + 1), std::string(2000, 'q')));
    ASSERT_EQ(0, Stop());
    EXPECT_EQ(0, LeakCheck());
}

TEST_F(LeakTest, DetachWithoutStopWithLinesStillQueuedLeavesNothing) {
    // No error-log thread: every line waits in the queue until the teardown writes it out.
    KeelwayAttach();
    ASSERT_TRUE(BringUp(StaticApi(), InitRecord(2, 2)));
    ASSERT_EQ(0, State(2, KEELWAY_STATE_CLOSE));
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(0, Send(2, "dropped"));
        EXPECT_EQ(-1, Send(7, "refused"));
        EXPECT_EQ(0, Send(1, "stored"));
    }
    KeelwayDetach();
    EXPECT_EQ(0, LeakCheck());
    EXPECT_FALSE(ErrorTails(m_dir->Path()).empty());
}

TEST_F(LeakTest, RefusedLifecycleStepsAndRepeatedAttachLeaveNothing) {
    for (int round = 0; round < 10; ++round) {
        KeelwayAttach();
        if (round % 2 == 0) {
            ASSERT_EQ(0, InitializeKeelwayErrorLoggerThread());
        }
        auto bad = InitRecord(2, 2);
        bad.m_nSendThreadCount = 9;
        EXPECT_EQ(-1, InitialiseKeelway(&bad, sizeof(bad)));
        const auto init = InitRecord(2, 2);
        EXPECT_EQ(0, InitialiseKeelway(&init, sizeof(init)));
        EXPECT_EQ(-1, InitialiseKeelway(&init, sizeof(init)));
        EXPECT_EQ(-1, Stop());  // before start: everything stays
        KeelwayDetach();
    }
    EXPECT_EQ(0, LeakCheck());
}

}  // namespace
}  // namespace faults_test
