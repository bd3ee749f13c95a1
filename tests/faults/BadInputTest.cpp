// Bad host input through libkeelway.so, beyond the validation tables of the interface's own
// tests: routing codes with signs and blanks, queue paths and log file names that try to leave
// their directories, record sizes that wrap, data bytes past the data length. Each refusal
// answers -1 with its exact chain; nothing crashes; nothing is written outside the working
// directory's log folder and the queue store.
#include <gtest/gtest.h>

#include "faults/ErrorChains.h"
#include "stress/HostLibrary.h"

namespace faults_test {
namespace {

using namespace reliability;

// The working directory sits two levels below the folder checked, so a name that climbs out
// of it by one or two levels is caught.
class BadInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_top = std::make_unique<TempWorkDir>("keelway-badinput");
        m_work = m_top->Path() / "a" / "work";
        fs::create_directories(m_work / "mq");
        fs::current_path(m_work);
        keelway::platform::Environment::Set(CMqQueueManager::kStoreRootVariable, (m_work / "mq").string());
        fs::remove_all(m_top->Path() / "mq");
        m_admin = std::make_unique<CMqQueueManager>();
        for (int id = 1; id <= 2; ++id) ASSERT_EQ(kMqOk, m_admin->CreateQueue(QueuePath(id)));
        std::string error;
        ASSERT_TRUE(LoadApi(m_library, KEELWAY_SO_PATH, kw, &error)) << error;
        ASSERT_EQ(0, kw.InitializeKeelwayErrorLoggerThread());
    }

    void TearDown() override {
        m_library.Close();
        ExpectNothingOutside();
        m_admin.reset();
        m_top.reset();
    }

    // The error lines written since the last call; unloading first writes out what is queued.
    Chain NewLinesAfterUnload() {
        m_library.Close();
        Chain all = ErrorTails(m_work);
        return Chain(all.begin() + static_cast<long>(std::min(m_seen, all.size())), all.end());
    }

    void ExpectNothingOutside() {
        for (auto it = fs::recursive_directory_iterator(m_top->Path()); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path relative = fs::relative(it->path(), m_top->Path());
            const std::string text = relative.generic_string();
            const bool allowed = text == "a" || text == "a/work" || text.rfind("a/work/mq", 0) == 0 ||
                                 text.rfind("a/work/ZAZLogs", 0) == 0 ||
                                 (relative.parent_path() == "a/work" &&
                                  text.size() > 13 && text.compare(text.size() - 13, 13, "Exception.txt") == 0);
            EXPECT_TRUE(allowed) << "written outside its directory: " << text;
        }
        // Inside the store: only databases of encoded queue names.
        for (const auto& entry : fs::recursive_directory_iterator(m_work / "mq")) {
            if (entry.is_directory()) continue;
            const std::string name = entry.path().filename().string();
            EXPECT_NE(std::string::npos, name.find(".db")) << entry.path();
            EXPECT_EQ(std::string::npos, name.find("..")) << entry.path();
        }
    }

    bool InitSyncStartOpen(const ChannelInitialisationParameters& init) { return BringUp(kw, init); }

    std::unique_ptr<TempWorkDir> m_top;
    fs::path m_work;
    std::unique_ptr<CMqQueueManager> m_admin;
    keelway::platform::DynamicLibrary m_library;
    KeelwayApi kw;
    size_t m_seen = 0;
};

TEST_F(BadInputTest, RoutingCodesWithSignsAndBlanksRouteByTheirLeadingNumberOrAreRefusedOutOfRange) {
    ASSERT_TRUE(InitSyncStartOpen(InitRecord(2, 2)));
    struct Case {
        const char* code;
        int queue;              // 0: refused
        const char* refusal;    // the controller's message when refused
    };
    const char* kInvalid = "RecoveryID Invalid.";
    const char* kNoInstance = "GetRecoveryInstanceInfo Failed.";
    // The leading decimal number, after blanks, with an optional sign; outside 1 to 32767 it is
    // refused, never wrapped to 16 bits.
    const std::vector<Case> cases = {
        {"1", 1, nullptr},      {"+2", 2, nullptr},     {" 2", 2, nullptr},      {"\t1", 1, nullptr},
        {"2 ", 2, nullptr},     {"1x", 1, nullptr},     {"1 2", 1, nullptr},     {"01", 1, nullptr},
        {"65537", 0, kInvalid}, {"65538", 0, kInvalid},  {"-1", 0, kInvalid},     {"0", 0, kInvalid},
        {"-0", 0, kInvalid},    {" ", 0, kInvalid},     {"+", 0, kInvalid},      {"- 1", 0, kInvalid},
        {"x1", 0, kInvalid},    {"32768", 0, kInvalid}, {"99999", 0, kInvalid},  {"", 0, kInvalid},
        {"3", 0, kNoInstance},  {"-2", 0, kInvalid},
    };
    Chain expected;
    std::vector<std::string> expectedStored[3];
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string("routing code '") + c.code + "'");
        const std::string payload = "payload " + std::to_string(i);
        const auto record = SendRecord(KEELWAY_MSG_SEND_SPECIFIC, payload, c.code);
        EXPECT_EQ(c.queue == 0 ? -1 : 0, kw.SendToKeelway(&record, sizeof(record)));
        if (c.queue != 0) {
            expectedStored[c.queue].push_back(payload);
        } else {
            expected.push_back(Pending("CKeelwayController", "SendToSpecificKeelway", "Very High Severity", c.refusal));
            expected.push_back(Pending("CConsumerInterface", "BuildMsgNSendToSpecificRecovery", "Very High Severity",
                                       "SendToSpecificKeelway failed."));
            expected.push_back(Pending("CConsumerInterface", "SendToKeelway", "Very High Severity",
                                       "BuildMsgNSendToSpecificRecovery Failed."));
            expected.push_back(Pending("Dll Main", "SendToKeelway", "Very High Severity", "SendToKeelway failed."));
        }
    }
    const auto stop = HeaderRecord<StopParameters>(KEELWAY_MSG_STOP);
    ASSERT_EQ(0, kw.StopKeelway(&stop, sizeof(stop)));
    EXPECT_EQ(expected, NewLinesAfterUnload());
    for (int q = 1; q <= 2; ++q) EXPECT_EQ(expectedStored[q], PeekAll(*m_admin, QueueName(q))) << q;
}

// Registration takes only direct format names; the queue manager refuses, at the open, every
// name that is not one queue of its store. Either way the instance never sends.
Chain RegistrationRefusedChain() {
    return {Pending("CQPathValidatorNStatusManager", "CheckPathValidity", "High Severity", "Invalid Q path."),
            Occured("CMSMQInfoManagerTS", "MapQKeyToQueueInfo", "Very High Severity", "CheckPathValidity failed."),
            Pending("CKeelwayController", "AddMSMQInfo", "Very High Severity", "MapQKeyToQueueInfo Failed."),
            Pending("CKeelwayController", "BuildMSMQFramework", "Very High Severity", "AddMSMQInfo failed"),
            Pending("CKeelwayController", "BuildMSMQAndRecoveryFramework", "Very High Severity",
                    "BuildMSMQFramework failed."),
            Pending("CKeelwayController", "InitializeKeelway", "Very High Severity",
                    "BuildMSMQAndRecoveryFramework Failed."),
            Occured("CConsumerInterface", "InitialiseKeelway", "High Severity", "InitializeKeelway failed."),
            Pending("Dll Main", "InitialiseKeelway", "Very High Severity", "InitialiseKeelway Failed.")};
}

// The state change's open is refused, so the message sent afterwards is dropped by the send thread.
Chain OpenRefusedThenSendDroppedChain() {
    Chain chain = OpenFailedChain();
    const Chain dropped = SendDroppedChain("Queue not open.");
    chain.insert(chain.end(), dropped.begin(), dropped.end());
    return chain;
}

TEST_F(BadInputTest, QueuePathsThatTryToLeaveTheStoreOpenNothing) {
    struct Case {
        const char* path;
        bool registered;
    };
    const std::vector<Case> cases = {
        {"DIRECT=OS:.\\private$\\..\\..\\escape1", true},
        {"DIRECT=OS:.\\private$\\../../escape2", true},
        {".\\private$\\..\\escape3", false},
        {"DIRECT=OS:..\\private$\\escape4", true},
        {"DIRECT=OS:.\\private$\\/tmp/escape5", true},
        {"PUBLIC=../../escape6", false},
        {"DIRECT=TCP:127.0.0.1\\private$\\..\\escape7", true},
        {"../../escape8", false},
        {"DIRECT=OS:.\\private$\\kw1\\..\\..\\escape9", true},
        {"DIRECT=OS:../..\\private$\\escape10", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto init = InitRecord(1, 1);
        SetText(init.m_stKeelwayInfo[0].m_szQueuePath, c.path);
        ASSERT_EQ(c.registered ? 0 : -1, kw.InitialiseKeelway(&init, sizeof(init)));
        if (c.registered) {
            for (int16_t code : {KEELWAY_MSG_SYNC_START, KEELWAY_MSG_SYNC_END}) {
                const auto sync = SyncRecord(code);
                EXPECT_EQ(0, kw.SynchronizeKeelwayInfo(&sync, sizeof(sync)));
            }
            const auto start = HeaderRecord<StartupParameter>(KEELWAY_MSG_START);
            EXPECT_EQ(0, kw.StartKeelway(&start, sizeof(start)));
            const auto open = StateRecord(1, KEELWAY_STATE_OPEN);
            EXPECT_EQ(-1, kw.SetKeelwayState(&open, sizeof(open)));
            const auto send = SendRecord(KEELWAY_MSG_SEND_SPECIFIC, "x", "1");
            EXPECT_EQ(0, kw.SendToKeelway(&send, sizeof(send)));
            const auto stop = HeaderRecord<StopParameters>(KEELWAY_MSG_STOP);
            EXPECT_EQ(0, kw.StopKeelway(&stop, sizeof(stop)));
        }
        EXPECT_EQ(c.registered ? OpenRefusedThenSendDroppedChain() : RegistrationRefusedChain(),
                  NewLinesAfterUnload());
        ExpectNothingOutside();
        m_seen = ErrorTails(m_work).size();
        std::string error;
        ASSERT_TRUE(LoadApi(m_library, KEELWAY_SO_PATH, kw, &error)) << error;
        ASSERT_EQ(0, kw.InitializeKeelwayErrorLoggerThread());
    }
}

TEST_F(BadInputTest, LogFileNamesThatTryToLeaveTheLogFolderAreRefusedAndWriteNothing) {
    for (const char* name : {"../escape.txt", "..\\escape.txt", "/tmp/escape.txt", "a/../../escape", "..",
                             "ZAZLogs/../../x", "\x1b[2Jx.txt"}) {
        SCOPED_TRACE(name);
        auto init = InitRecord(1, 1, 0, {}, name);
        EXPECT_EQ(-1, kw.InitialiseKeelway(&init, sizeof(init)));
        ExpectNothingOutside();
    }
}

TEST_F(BadInputTest, SizesThatWrapAndDataPastItsLengthAreHandled) {
    // 2^32-1 and 2^31 read as negative sizes: refused like any other size.
    for (uint32_t size : {0xFFFFFFFFu, 0x80000000u, 0x80000000u + static_cast<uint32_t>(sizeof(SendToKeelwayMsg))}) {
        SCOPED_TRACE(size);
        const auto init = InitRecord(2, 2);
        EXPECT_EQ(-1, kw.InitialiseKeelway(&init, size));
        const auto sync = SyncRecord(KEELWAY_MSG_SYNC_START);
        EXPECT_EQ(-1, kw.SynchronizeKeelwayInfo(&sync, size));
        const auto start = HeaderRecord<StartupParameter>(KEELWAY_MSG_START);
        EXPECT_EQ(-1, kw.StartKeelway(&start, size));
        const auto state = StateRecord(1, KEELWAY_STATE_OPEN);
        EXPECT_EQ(-1, kw.SetKeelwayState(&state, size));
        const auto send = SendRecord(KEELWAY_MSG_SEND_DEFAULT, "x");
        EXPECT_EQ(-1, kw.SendToKeelway(&send, size));
        const auto stop = HeaderRecord<StopParameters>(KEELWAY_MSG_STOP);
        EXPECT_EQ(-1, kw.StopKeelway(&stop, size));
    }
    ASSERT_TRUE(InitSyncStartOpen(InitRecord(2, 2)));
    // Only as many bytes as the data length says leave, whatever follows in the data area.
    for (int32_t length : {1, 2, 5160, 5161}) {
        auto record = SendRecord(KEELWAY_MSG_SEND_SPECIFIC, std::string(KEELWAY_SEND_DATA_SIZE, 'd'), "1");
        record.m_nDataLength = length;
        EXPECT_EQ(0, kw.SendToKeelway(&record, sizeof(record))) << length;
    }
    const auto stop = HeaderRecord<StopParameters>(KEELWAY_MSG_STOP);
    ASSERT_EQ(0, kw.StopKeelway(&stop, sizeof(stop)));
    const auto stored = PeekAll(*m_admin, QueueName(1));
    ASSERT_EQ(4u, stored.size());
    EXPECT_EQ(std::string(1, 'd'), stored[0]);
    EXPECT_EQ(std::string(2, 'd'), stored[1]);
    EXPECT_EQ(std::string(5160, 'd'), stored[2]);
    EXPECT_EQ(std::string(5161, 'd'), stored[3]);
}

}  // namespace
}  // namespace faults_test
