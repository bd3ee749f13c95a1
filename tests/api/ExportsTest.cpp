// The nine exports: null records, missing objects, and the lifecycle they drive.
#include <functional>

#include "ApiTestSupport.h"
#include "routing/CKeelwayController.h"

namespace api_test {
namespace {

constexpr const char* kConsumer = "CConsumerInterface";

struct NullCase {
    const char* cls;
    const char* function;
    std::function<int16_t()> call;
    const char* nullRecord;
    const char* noConsumer;
};

const std::vector<NullCase>& RecordExports() {
    static const ChannelInitialisationParameters init = InitRecord();
    static const SyncKeelwayMsg sync = SyncRecord(KEELWAY_MSG_SYNC_START);
    static const StartupParameter start = StartRecord();
    static const KeelwayStateMsg state = StateRecord(1, 2);
    static const SendToKeelwayMsg send = SendRecord(KEELWAY_MSG_SEND_DEFAULT, "x");
    static const StopParameters stop = StopRecord();
    static const std::vector<NullCase> cases = {
        {"Dll Main", "InitialiseKeelway",
         [] { return InitialiseKeelway(nullptr, sizeof(init)); },
         "ChannelInitialisationParameters null.", "Consumer Interface null."},
        {"Dll Main", "SynchronizeKeelwayInfo",
         [] { return SynchronizeKeelwayInfo(nullptr, sizeof(sync)); },
         "Channel info parameter is null.", "Consumer Interface null."},
        {"Dll Main", "StartKeelway", [] { return StartKeelway(nullptr, sizeof(start)); },
         "StartupParameter null.", "Consumer Interface null."},
        {"KEELWAY_API", "SetKeelwayState", [] { return SetKeelwayState(nullptr, sizeof(state)); },
         "KeelwayStateMsg null.", "ConsumerInterface null."},
        {"Dll Main", "SendToKeelway", [] { return SendToKeelway(nullptr, sizeof(send)); },
         "Message is null.", "Consumer Interface null."},
        {"Dll Main", "StopKeelway", [] { return StopKeelway(nullptr, sizeof(stop)); },
         "StopParameters null.", "Consumer Interface null."},
    };
    return cases;
}

// The same exports with a valid record each.
const std::vector<std::function<int16_t()>>& WithRecords() {
    static const ChannelInitialisationParameters init = InitRecord();
    static const SyncKeelwayMsg sync = SyncRecord(KEELWAY_MSG_SYNC_START);
    static const StartupParameter start = StartRecord();
    static const KeelwayStateMsg state = StateRecord(1, 2);
    static const SendToKeelwayMsg send = SendRecord(KEELWAY_MSG_SEND_DEFAULT, "x");
    static const StopParameters stop = StopRecord();
    static const std::vector<std::function<int16_t()>> calls = {
        [] { return InitialiseKeelway(&init, sizeof(init)); },
        [] { return SynchronizeKeelwayInfo(&sync, sizeof(sync)); },
        [] { return StartKeelway(&start, sizeof(start)); },
        [] { return SetKeelwayState(&state, sizeof(state)); },
        [] { return SendToKeelway(&send, sizeof(send)); },
        [] { return StopKeelway(&stop, sizeof(stop)); },
    };
    return calls;
}

TEST_F(ApiTest, NullRecordLeavesOneLineAndReachesNoConsumer) {
    for (const auto& c : RecordExports()) {
        SCOPED_TRACE(c.function);
        Mark();
        EXPECT_EQ(-1, c.call());
        // Only the export's own line: the consumer interface logged nothing.
        EXPECT_EQ(Chain{L(c.cls, c.function, -9950, -499, c.nullRecord)}, NewLines());
    }
    EXPECT_EQ(1, State().IsComponentStateUninitialized());
}

TEST_F(ApiTest, MissingConsumerInterfaceIsReported) {
    CConsumerInterface* saved = g_pcConsumerInterface;
    g_pcConsumerInterface = nullptr;
    const auto& calls = WithRecords();
    for (size_t i = 0; i < calls.size(); ++i) {
        const auto& c = RecordExports()[i];
        SCOPED_TRACE(c.function);
        Mark();
        EXPECT_EQ(-1, calls[i]());
        EXPECT_EQ(Chain{L(c.cls, c.function, -9950, -499, c.noConsumer)}, NewLines());
    }
    g_pcConsumerInterface = saved;
}

TEST_F(ApiTest, WithoutUtilityManagerEveryExportFailsSilently) {
    Mark();
    CUtilityManager* saved = g_pcUtilityManager;
    g_pcUtilityManager = nullptr;
    for (const auto& call : WithRecords()) EXPECT_EQ(-1, call());
    for (const auto& c : RecordExports()) EXPECT_EQ(-1, c.call()) << c.function;
    EXPECT_EQ(-1, SetErrorLogDrainerEnableKW(1));
    EXPECT_EQ(-1, SetErrorLogDrainerFileSizeKW(10));
    EXPECT_EQ(-1, InitializeKeelwayErrorLoggerThread());
    g_pcUtilityManager = saved;
    EXPECT_TRUE(NewLines().empty());
    EXPECT_EQ(1, State().IsComponentStateUninitialized());
}

TEST_F(ApiTest, ErrorLogSettersStoreTheirValueInTheLogger) {
    CErrorLogger* logger = g_pcUtilityManager->GetErrorLogger();
    ASSERT_NE(nullptr, logger);
    EXPECT_EQ(0, SetErrorLogDrainerFileSizeKW(7));
    EXPECT_EQ(7u, logger->GetMaxFileSizeMB());
    EXPECT_EQ(0, SetErrorLogDrainerEnableKW(0));
    EXPECT_EQ(0u, logger->GetLogEnable());
    EXPECT_EQ(0, SetErrorLogDrainerEnableKW(1));
    EXPECT_EQ(1u, logger->GetLogEnable());
}

TEST_F(ApiTest, ErrorLoggerThreadExportStartsOneMoreThreadEachCall) {
    EXPECT_EQ(0, InitializeKeelwayErrorLoggerThread());
    // Lines still reach the file with two threads taking from the queue.
    auto record = StartRecord();
    Mark();
    EXPECT_EQ(-1, StartKeelway(&record, sizeof(record)));
    EXPECT_EQ(2u, NewLines().size());  // the consumer's state check and the export
}

// The consumer interface's own checks of its objects, which the exports never bypass.
TEST_F(ApiTest, ConsumerReportsMissingController) {
    CKeelwayController* saved = g_pcKeelwayController;
    g_pcKeelwayController = nullptr;
    CConsumerInterface& ci = *g_pcConsumerInterface;

    auto init = InitRecord();
    Mark();
    EXPECT_EQ(-1, ci.InitialiseKeelway(&init, sizeof(init)));
    EXPECT_EQ(Chain{L(kConsumer, "InitialiseKeelway", -9950, -498,
                      "Global pointer g_pcKeelwayController is null.")},
              NewLines());

    auto sync = SyncRecord(KEELWAY_MSG_SYNC_START);
    Mark();
    EXPECT_EQ(-1, ci.SynchroniseKeelwayInfo(&sync, sizeof(sync)));
    EXPECT_EQ(Chain{L(kConsumer, "SynchroniseKeelwayInfo", -9950, -498, "KeelwayController null.")},
              NewLines());

    auto start = StartRecord();
    Mark();
    EXPECT_EQ(-1, ci.StartKeelway(&start, sizeof(start)));
    EXPECT_EQ(Chain{L(kConsumer, "StartKeelway", -9950, -498, "KeelwayController null.")},
              NewLines());

    auto state = StateRecord(1, 2);
    Mark();
    EXPECT_EQ(-1, ci.SetKeelwayState(&state, sizeof(state)));
    EXPECT_EQ(Chain{L(kConsumer, "SetKeelwayState", -9950, -499, "KeelwayController null.")},
              NewLines());

    ForceState(4);
    struct Route {
        int16_t code;
        const char* function;
        const char* missing;
        const char* failed;
    };
    const Route routes[] = {
        {KEELWAY_MSG_SEND_SPECIFIC, "BuildMsgNSendToSpecificRecovery", "KeelwayController is null.",
         "BuildMsgNSendToSpecificRecovery Failed."},
        {KEELWAY_MSG_SEND_DEFAULT, "BuildMsgNSendToAppropiateRecovery",
         "KeelwayController is null.", "BuildMsgNSendToAppropiateRecovery Failed."},
        {KEELWAY_MSG_SEND_NON_TRANS, "BuildMsgNSendToNonTransRecovery",
         "KeelwayController is null(NonTransRecovery).", "BuildMsgNSendToNonTransRecovery Failed."},
    };
    for (const auto& r : routes) {
        SCOPED_TRACE(r.function);
        auto send = SendRecord(r.code, "data", "1");
        Mark();
        EXPECT_EQ(-1, SendToKeelway(&send, sizeof(send)));
        EXPECT_EQ((Chain{L(kConsumer, r.function, -9950, -498, r.missing),
                         L(kConsumer, "SendToKeelway", -10000, -499, r.failed),
                         L("Dll Main", "SendToKeelway", -10000, -499, "SendToKeelway failed.")}),
                  NewLines());
    }

    auto stop = StopRecord();
    Mark();
    EXPECT_EQ(-1, ci.StopKeelway(&stop, sizeof(stop)));
    EXPECT_EQ(Chain{L(kConsumer, "StopKeelway", -9950, -498,
                      "Gloabl pinter g_pcKeelwayController is null.")},
              NewLines());
    EXPECT_EQ(1, State().IsComponentStateStarted());
    g_pcKeelwayController = saved;
}

// A consumer interface built while no utility manager existed has neither validator nor state
// manager, and says so.
TEST_F(ApiTest, ConsumerWithoutItsMembersReportsThem) {
    CUtilityManager* saved = g_pcUtilityManager;
    g_pcUtilityManager = nullptr;
    CConsumerInterface bare;
    g_pcUtilityManager = saved;
    ASSERT_EQ(nullptr, bare.GetParameterValidator());
    ASSERT_EQ(nullptr, bare.GetComponentStateManager());

    auto init = InitRecord();
    auto sync = SyncRecord(KEELWAY_MSG_SYNC_START);
    auto start = StartRecord();
    auto state = StateRecord(1, 2);
    auto send = SendRecord(KEELWAY_MSG_SEND_DEFAULT, "x");
    auto stop = StopRecord();
    struct Case {
        const char* function;
        std::function<int16_t()> call;
        int32_t severity;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"InitialiseKeelway", [&] { return bare.InitialiseKeelway(&init, sizeof(init)); }, -498,
         "ParameterValidator obj is null."},
        {"SynchroniseKeelwayInfo", [&] { return bare.SynchroniseKeelwayInfo(&sync, sizeof(sync)); },
         -498, "ParameterValidator obj is null."},
        {"StartKeelway", [&] { return bare.StartKeelway(&start, sizeof(start)); }, -498,
         "ParameterValidator obj is null."},
        // The state change checks its state manager before its validator.
        {"SetKeelwayState", [&] { return bare.SetKeelwayState(&state, sizeof(state)); }, -499,
         "ComponentStateManager null."},
        {"SendToKeelway", [&] { return bare.SendToKeelway(&send, sizeof(send)); }, -498,
         "ParameterValidator obj is null."},
        {"StopKeelway", [&] { return bare.StopKeelway(&stop, sizeof(stop)); }, -498,
         "ParameterValidator obj is null."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        Mark();
        EXPECT_EQ(-1, c.call());
        EXPECT_EQ(Chain{L(kConsumer, c.function, -9950, c.severity, c.message)}, NewLines());
    }
}

TEST_F(ApiTest, ConsumerRefusesNullRecordsItself) {
    CConsumerInterface& ci = *g_pcConsumerInterface;
    struct Case {
        const char* function;
        std::function<int16_t()> call;
        int32_t severity;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"InitialiseKeelway", [&] { return ci.InitialiseKeelway(nullptr, 2735); }, -498,
         "InitialisationParameters is null."},
        {"SynchroniseKeelwayInfo", [&] { return ci.SynchroniseKeelwayInfo(nullptr, 56); }, -498,
         "SynchroniseInfo null."},
        {"StartKeelway", [&] { return ci.StartKeelway(nullptr, 32); }, -498,
         "StartupParameter failed."},
        {"SetKeelwayState", [&] { return ci.SetKeelwayState(nullptr, 36); }, -499,
         "KeelwayStateMsg null."},
        {"StopKeelway", [&] { return ci.StopKeelway(nullptr, 32); }, -498, "StopParamter null."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        Mark();
        EXPECT_EQ(-1, c.call());
        EXPECT_EQ(Chain{L(kConsumer, c.function, -9950, c.severity, c.message)}, NewLines());
    }
}

// Each step in the wrong state is refused at its state check, before any controller call.
TEST_F(ApiTest, LifecycleCallsInTheWrongStateAreRefused) {
    auto start = StartRecord();
    Mark();
    EXPECT_EQ(-1, StartKeelway(&start, sizeof(start)));
    EXPECT_EQ((Chain{L(kConsumer, "StartKeelway", -10000, -499,
                       "IsComponentStateSynchronizationCompleted failed."),
                     L("Dll Main", "StartKeelway", -10000, -499, "StartKeelway Failed.")}),
              NewLines());

    auto state = StateRecord(1, 2);
    Mark();
    EXPECT_EQ(-1, SetKeelwayState(&state, sizeof(state)));
    EXPECT_EQ((Chain{L(kConsumer, "SetKeelwayState", -10000, -499,
                       "IsComponentStateStarted failed."),
                     L("KEELWAY_API", "SetKeelwayState", -10000, -499,
                       "SetKeelwayState failed.")}),
              NewLines());

    auto send = SendRecord(KEELWAY_MSG_SEND_DEFAULT, "x");
    Mark();
    EXPECT_EQ(-1, SendToKeelway(&send, sizeof(send)));
    EXPECT_EQ((Chain{L(kConsumer, "SendToKeelway", -10000, -499,
                       "IsComponentStateStarted Failed."),
                     L("Dll Main", "SendToKeelway", -10000, -499, "SendToKeelway failed.")}),
              NewLines());

    auto stop = StopRecord();
    Mark();
    EXPECT_EQ(-1, StopKeelway(&stop, sizeof(stop)));
    EXPECT_EQ((Chain{L(kConsumer, "StopKeelway", -10000, -499,
                       "IsComponentStateStarted Failed."),
                     L("Dll Main", "StopKeelway", -10000, -499, "StopKeelway failed.")}),
              NewLines());

    for (int16_t code : {KEELWAY_MSG_SYNC_INFO, KEELWAY_MSG_SYNC_END}) {
        SCOPED_TRACE(code);
        auto sync = SyncRecord(code, "ENT01", 1);
        const char* step = code == KEELWAY_MSG_SYNC_INFO ? "ProcessSynchronizeInfoMsg"
                                                         : "ProcessEndSynchronizeMsg";
        Mark();
        EXPECT_EQ(-1, SynchronizeKeelwayInfo(&sync, sizeof(sync)));
        EXPECT_EQ((Chain{L(kConsumer, step, -10000, -499,
                           "IsComponentStateSynchronizationStarted Failed."),
                         L(kConsumer, "SynchroniseKeelwayInfo", -10000, -499,
                           (std::string(step) + " failed.").c_str()),
                         L("Dll Main", "SynchronizeKeelwayInfo", -10000, -499,
                           "SynchroniseKeelwayInfo failed.")}),
                  NewLines());
    }
    EXPECT_EQ(1, State().IsComponentStateUninitialized());
}

TEST_F(ApiTest, SyncStartBeforeInitialisationIsRefused) {
    auto sync = SyncRecord(KEELWAY_MSG_SYNC_START);
    Mark();
    EXPECT_EQ(-1, SynchronizeKeelwayInfo(&sync, sizeof(sync)));
    EXPECT_EQ((Chain{L(kConsumer, "ProcessStartSynchronizeMsg", -10000, -499,
                       "IsComponentStateInitialized Failed."),
                     L(kConsumer, "SynchroniseKeelwayInfo", -10000, -499,
                       "ProcessStartSynchronizeMsg failed."),
                     L("Dll Main", "SynchronizeKeelwayInfo", -10000, -499,
                       "SynchroniseKeelwayInfo failed.")}),
              NewLines());
}

// ---- Through the real controller -------------------------------------------------------------

TEST_F(ApiTest, SecondInitialisationIsRefusedAndKeepsTheFirst) {
    auto init = InitRecord(2);
    ASSERT_EQ(0, InitialiseKeelway(&init, sizeof(init)));
    auto other = InitRecord(1, 1);
    Mark();
    EXPECT_EQ(-1, InitialiseKeelway(&other, sizeof(other)));
    EXPECT_EQ((Chain{L(kConsumer, "InitialiseKeelway", -10000, -499,
                       "IsComponentStateUninitialized failed."),
                     L("Dll Main", "InitialiseKeelway", -10000, -499, "InitialiseKeelway Failed.")}),
              NewLines());
    EXPECT_EQ(1, State().IsComponentStateInitialized());
}

TEST_F(ApiTest, StopBeforeStartFailsAndALaterSequenceStillWorks) {
    auto init = InitRecord(2);
    ASSERT_EQ(0, InitialiseKeelway(&init, sizeof(init)));
    auto stop = StopRecord();
    EXPECT_EQ(-1, StopKeelway(&stop, sizeof(stop)));
    ASSERT_NE(nullptr, g_pcConsumerInterface);
    ASSERT_NE(nullptr, g_pcKeelwayController);

    auto syncStart = SyncRecord(KEELWAY_MSG_SYNC_START);
    ASSERT_EQ(0, SynchronizeKeelwayInfo(&syncStart, sizeof(syncStart)));
    auto syncEnd = SyncRecord(KEELWAY_MSG_SYNC_END);
    ASSERT_EQ(0, SynchronizeKeelwayInfo(&syncEnd, sizeof(syncEnd)));
    auto start = StartRecord();
    ASSERT_EQ(0, StartKeelway(&start, sizeof(start)));
    EXPECT_EQ(0, StopKeelway(&stop, sizeof(stop)));
    EXPECT_EQ(nullptr, g_pcUtilityManager);
}

TEST_F(ApiTest, AfterASuccessfulStopEveryExportFailsAndWritesNothing) {
    InitSyncStart(InitRecord(2));
    auto stop = StopRecord();
    ASSERT_EQ(0, StopKeelway(&stop, sizeof(stop)));
    EXPECT_EQ(nullptr, g_pcUtilityManager);
    EXPECT_EQ(nullptr, g_pcConsumerInterface);
    EXPECT_EQ(nullptr, g_pcKeelwayController);

    // The manager wrote every queued line out when it went.
    const auto before = RawLogLines();
    for (const auto& call : WithRecords()) EXPECT_EQ(-1, call());
    for (const auto& c : RecordExports()) EXPECT_EQ(-1, c.call()) << c.function;
    EXPECT_EQ(-1, StopKeelway(&stop, sizeof(stop)));
    EXPECT_EQ(-1, SetErrorLogDrainerEnableKW(1));
    EXPECT_EQ(-1, SetErrorLogDrainerFileSizeKW(1));
    EXPECT_EQ(-1, InitializeKeelwayErrorLoggerThread());
    EXPECT_EQ(before, RawLogLines());
}

TEST_F(ApiTest, EntitiesAreAcceptedAfterStartAndALateSyncEndFailsInTheStateAdvance) {
    InitSyncStart(InitRecord(2));
    auto entity = SyncRecord(KEELWAY_MSG_SYNC_INFO, "ENT02", 2);
    Mark();
    EXPECT_EQ(0, SynchronizeKeelwayInfo(&entity, sizeof(entity)));
    EXPECT_TRUE(NewLines().empty());

    auto end = SyncRecord(KEELWAY_MSG_SYNC_END);
    Mark();
    EXPECT_EQ(-1, SynchronizeKeelwayInfo(&end, sizeof(end)));
    auto lines = NewLines();
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ((Chain{L("CComponentStateManager", "SetComponentStateSynchronizationCompleted",
                       -10000, -499, "Invalid State."),
                     L(kConsumer, "ProcessEndSynchronizeMsg", -10000, -499,
                       "SetComponentStateSynchronizationCompleted Failed."),
                     L(kConsumer, "SynchroniseKeelwayInfo", -10000, -499,
                       "ProcessEndSynchronizeMsg failed."),
                     L("Dll Main", "SynchronizeKeelwayInfo", -10000, -499,
                       "SynchroniseKeelwayInfo failed.")}),
              lines);
    EXPECT_EQ(1, State().IsComponentStateStarted());
}

TEST_F(ApiTest, SpecificRouteWithoutNumericRoutingCodeIsRefusedByTheController) {
    InitSyncStart(InitRecord(2));
    for (const char* code : {"", "abc", " x1"}) {
        SCOPED_TRACE(code);
        auto send = SendRecord(KEELWAY_MSG_SEND_SPECIFIC, "payload", code);
        Mark();
        EXPECT_EQ(-1, SendToKeelway(&send, sizeof(send)));
        auto lines = NewLines();
        ASSERT_GE(lines.size(), 4u);
        // The controller's own lines come first; the interface adds its three.
        Chain tail(lines.end() - 3, lines.end());
        EXPECT_EQ((Chain{L(kConsumer, "BuildMsgNSendToSpecificRecovery", -10000, -499,
                           "SendToSpecificKeelway failed."),
                         L(kConsumer, "SendToKeelway", -10000, -499,
                           "BuildMsgNSendToSpecificRecovery Failed."),
                         L("Dll Main", "SendToKeelway", -10000, -499, "SendToKeelway failed.")}),
                  tail);
    }
}

TEST_F(ApiTest, SendsOnEveryRouteAreAcceptedOnceStarted) {
    auto init = InitRecord(2);
    init.m_stKeelwayInfo[1].m_nTransactionKind = KEELWAY_NON_TRANSACTIONAL;
    InitSyncStart(init);
    Mark();
    auto specific = SendRecord(KEELWAY_MSG_SEND_SPECIFIC, "to one", " +1");
    EXPECT_EQ(0, SendToKeelway(&specific, sizeof(specific)));
    auto byDefault = SendRecord(KEELWAY_MSG_SEND_DEFAULT, "to the default");
    EXPECT_EQ(0, SendToKeelway(&byDefault, sizeof(byDefault)));
    auto nonTrans = SendRecord(KEELWAY_MSG_SEND_NON_TRANS, "to the non-transactional");
    EXPECT_EQ(0, SendToKeelway(&nonTrans, sizeof(nonTrans)));
    for (const auto& line : NewLines()) {
        EXPECT_NE("Dll Main", line.cls) << line;  // no export reported a failure
    }
}

}  // namespace
}  // namespace api_test
