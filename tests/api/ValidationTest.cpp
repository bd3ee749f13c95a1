// Each refusal of a host record and the exact chain of lines it leaves, innermost first.
#include <functional>

#include "ApiTestSupport.h"
#include "api/CParameterValidator.h"

namespace api_test {
namespace {

constexpr const char* kValidator = "CParameterValidator";
constexpr const char* kConsumer = "CConsumerInterface";

struct InitCase {
    const char* name;
    std::function<void(ChannelInitialisationParameters&, uint32_t&)> change;
    Chain inner;  // the validator's lines, before the validator's own summary line
    const char* refusal;
};

Chain InitChain(const InitCase& c) {
    Chain chain = c.inner;
    chain.push_back(L(kValidator, "IsValidInitialisationParameters", -10000, -498, c.refusal));
    chain.push_back(L(kConsumer, "InitialiseKeelway", -9950, -498,
                      "IsValidInitialisationParameters failed."));
    chain.push_back(L("Dll Main", "InitialiseKeelway", -10000, -499, "InitialiseKeelway Failed."));
    return chain;
}

Line FileNameLine() {
    return L(kValidator, "IsValidLogFileName", -10000, -499, "Invalid file name.");
}

Line TechniqueLine() {
    return L(kValidator, "IsValidCompressionTechinque", -10000, -498,
             "Invalid Compression Technique.");
}

const std::vector<InitCase>& InitCases() {
    static const std::vector<InitCase> cases = {
        {"size 2734", [](auto&, uint32_t& size) { size = 2734; }, {}, "size mismatch."},
        {"size 2736", [](auto&, uint32_t& size) { size = 2736; }, {}, "size mismatch."},
        {"size 31", [](auto&, uint32_t& size) { size = 31; }, {}, "size mismatch."},
        {"code of start", [](auto& r, uint32_t&) { r.m_stHeader.m_nMsgCode = KEELWAY_MSG_START; },
         {}, "Invalid Msg Code."},
        {"six instances", [](auto& r, uint32_t&) { r.m_nKeelwayCount = 6; }, {},
         "InValid Channel Count."},
        {"recovery ID 0",
         [](auto& r, uint32_t&) { r.m_stKeelwayInfo[1].m_nRecoveryID = 0; },
         {L(kValidator, "IsValidKeelwayInfo", -10000, -498, "Invalid RecoveryID.")},
         "InValid Keelway Parameter."},
        {"empty queue path",
         [](auto& r, uint32_t&) { r.m_stKeelwayInfo[0].m_szQueuePath[0] = '\0'; },
         {L(kValidator, "IsValidKeelwayInfo", -10000, -498, "Invalid RecoveryID.")},
         "InValid Keelway Parameter."},
        {"no send thread", [](auto& r, uint32_t&) { r.m_nSendThreadCount = 0; },
         {L(kValidator, "IsValidThreadParameter", -10000, -498, "Invalid send thread count.")},
         "IsValidThreadParameter Failed."},
        {"six send threads", [](auto& r, uint32_t&) { r.m_nSendThreadCount = 6; },
         {L(kValidator, "IsValidThreadParameter", -10000, -498,
            "Send thread count more than max keelway.")},
         "IsValidThreadParameter Failed."},
        {"technique 1", [](auto& r, uint32_t&) { r.m_nCompressionTechnique = 1; },
         {TechniqueLine()}, "IsValidCompressionTechinque Failed."},
        {"technique 3", [](auto& r, uint32_t&) { r.m_nCompressionTechnique = 3; },
         {TechniqueLine()}, "IsValidCompressionTechinque Failed."},
        {"technique -1", [](auto& r, uint32_t&) { r.m_nCompressionTechnique = -1; },
         {TechniqueLine()}, "IsValidCompressionTechinque Failed."},
        {"log name empty with later bytes",
         [](auto& r, uint32_t&) {
             SetText(r.m_szLogFileName, "xlog.txt");
             r.m_szLogFileName[0] = '\0';
         },
         {FileNameLine()}, "Invalid LogfileName."},
        {"log name with slash", [](auto& r, uint32_t&) { SetText(r.m_szLogFileName, "a/b.txt"); },
         {FileNameLine()}, "Invalid LogfileName."},
        {"log name with backslash",
         [](auto& r, uint32_t&) { SetText(r.m_szLogFileName, "a\\b.txt"); }, {FileNameLine()},
         "Invalid LogfileName."},
        {"log name with dot dot", [](auto& r, uint32_t&) { SetText(r.m_szLogFileName, "..log"); },
         {FileNameLine()}, "Invalid LogfileName."},
        {"log name with tab", [](auto& r, uint32_t&) { SetText(r.m_szLogFileName, "a\tb.txt"); },
         {FileNameLine()}, "Invalid LogfileName."},
        {"log name with DEL",
         [](auto& r, uint32_t&) { SetText(r.m_szLogFileName, "a\x7f" "b.txt"); },
         {FileNameLine()}, "Invalid LogfileName."},
    };
    return cases;
}

TEST_F(ApiTest, InitialisationRefusalsLeaveTheirExactChain) {
    for (const auto& c : InitCases()) {
        SCOPED_TRACE(c.name);
        auto record = InitRecord(3);
        uint32_t size = sizeof(record);
        c.change(record, size);
        Mark();
        EXPECT_EQ(-1, InitialiseKeelway(&record, size));
        EXPECT_EQ(InitChain(c), NewLines());
        // A refused call changes nothing: the component is still uninitialised.
        EXPECT_EQ(1, State().IsComponentStateUninitialized());
    }
}

TEST_F(ApiTest, ValidatorAdmitsTheLimitsOfTheInitialisationRecord) {
    CParameterValidator validator;
    struct Accepted {
        const char* name;
        std::function<void(ChannelInitialisationParameters&)> change;
    };
    const std::vector<Accepted> cases = {
        {"one send thread", [](auto& r) { r.m_nSendThreadCount = 1; }},
        {"five send threads", [](auto& r) { r.m_nSendThreadCount = 5; }},
        {"technique 0", [](auto& r) { r.m_nCompressionTechnique = 0; }},
        {"technique 2", [](auto& r) { r.m_nCompressionTechnique = 2; }},
        {"no instance", [](auto& r) { r.m_nKeelwayCount = 0; }},
        {"negative instance count", [](auto& r) { r.m_nKeelwayCount = -1; }},
        {"five instances",
         [](auto& r) { r = InitRecord(5, r.m_nSendThreadCount, r.m_nCompressionTechnique); }},
        // Entries beyond the count are not read, whatever they hold.
        {"bad entry beyond the count",
         [](auto& r) {
             r.m_nKeelwayCount = 1;
             r.m_stKeelwayInfo[1].m_nRecoveryID = 0;
             r.m_stKeelwayInfo[2].m_szQueuePath[0] = '\0';
         }},
        {"log name of 25 characters filling the field",
         [](auto& r) { std::memset(r.m_szLogFileName, 'n', sizeof(r.m_szLogFileName)); }},
        {"log name with one dot", [](auto& r) { SetText(r.m_szLogFileName, "my.log.txt"); }},
        {"build information of any bytes",
         [](auto& r) { std::memset(&r.m_stBuildInfo, 0xFF, sizeof(r.m_stBuildInfo)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = InitRecord(3);
        c.change(record);
        Mark();
        EXPECT_EQ(1, validator.IsValidInitialisationParameters(
                         &record, static_cast<int32_t>(sizeof(record))));
        EXPECT_TRUE(NewLines().empty());
    }
}

TEST_F(ApiTest, ValidatorRefusesNullRecordsWithMissingArgumentCode) {
    CParameterValidator v;
    struct Case {
        const char* function;
        std::function<int32_t()> call;
        int32_t severity;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"IsValidInitialisationParameters",
         [&] { return v.IsValidInitialisationParameters(nullptr, 2735); }, -498,
         "InitParameter null."},
        {"IsValidSyncParamter", [&] { return v.IsValidSyncParamter(nullptr, 56); }, -498,
         "SyncParameter null."},
        {"IsValidStartParamter", [&] { return v.IsValidStartParamter(nullptr, 32); }, -498,
         "StartParameter null."},
        {"IsValidStopParamter", [&] { return v.IsValidStopParamter(nullptr, 32); }, -498,
         "StopParamter null."},
        {"IsValidSendParamter", [&] { return v.IsValidSendParamter(nullptr, 5203); }, -498,
         "SendParameter null."},
        {"IsStateParametersValid", [&] { return v.IsStateParametersValid(nullptr, 36); }, -499,
         "KeelwayStateMsg null."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        Mark();
        EXPECT_EQ(0, c.call());
        EXPECT_EQ(Chain{L(kValidator, c.function, -9950, c.severity, c.message)}, NewLines());
    }
}

TEST_F(ApiTest, ValidatorLogsNothingWithoutUtilityManager) {
    CParameterValidator v;
    auto init = InitRecord(1);
    init.m_nSendThreadCount = 0;
    Mark();
    CUtilityManager* saved = g_pcUtilityManager;
    g_pcUtilityManager = nullptr;
    EXPECT_EQ(0, v.IsValidInitialisationParameters(&init, sizeof(init)));
    EXPECT_EQ(0, v.IsValidCompressionTechinque(0));  // even a valid value: no manager, no check
    EXPECT_EQ(0, v.IsValidStartParamter(nullptr, 32));
    g_pcUtilityManager = saved;
    EXPECT_TRUE(NewLines().empty());
}

TEST_F(ApiTest, SyncRefusalsLeaveTheirExactChain) {
    struct Case {
        const char* name;
        int16_t code;
        uint32_t size;
        const char* refusal;
    };
    const std::vector<Case> cases = {
        {"size 55", KEELWAY_MSG_SYNC_START, 55, "size mismatch error."},
        {"size 57", KEELWAY_MSG_SYNC_INFO, 57, "size mismatch error."},
        {"size 31", KEELWAY_MSG_SYNC_END, 31, "size mismatch error."},
        {"code of state change", KEELWAY_MSG_STATE, 56, "Invalid msg code."},
        {"code of start", KEELWAY_MSG_START, 56, "Invalid msg code."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = SyncRecord(c.code, "ENT01", 1);
        Mark();
        EXPECT_EQ(-1, SynchronizeKeelwayInfo(&record, c.size));
        EXPECT_EQ((Chain{L(kValidator, "IsValidSyncParamter", -10000, -498, c.refusal),
                         L(kConsumer, "SynchroniseKeelwayInfo", -10000, -498,
                           "IsValidSyncParamter failed."),
                         L("Dll Main", "SynchronizeKeelwayInfo", -10000, -499,
                           "SynchroniseKeelwayInfo failed.")}),
                  NewLines());
    }
}

TEST_F(ApiTest, StartRefusalsLeaveTheirExactChain) {
    ForceState(3);
    struct Case {
        const char* name;
        int16_t code;
        uint32_t size;
        const char* refusal;
    };
    const std::vector<Case> cases = {
        {"size 33", KEELWAY_MSG_START, 33, "size mismatch error."},
        {"size 0", KEELWAY_MSG_START, 0, "size mismatch error."},
        {"stop record", KEELWAY_MSG_STOP, 32, "Invalid msg code."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = StartRecord(c.code);
        Mark();
        EXPECT_EQ(-1, StartKeelway(&record, c.size));
        EXPECT_EQ((Chain{L(kValidator, "IsValidStartParamter", -10000, -498, c.refusal),
                         L(kConsumer, "StartKeelway", -10000, -498,
                           "IsValidStartParamter failed."),
                         L("Dll Main", "StartKeelway", -10000, -499, "StartKeelway Failed.")}),
                  NewLines());
        EXPECT_EQ(1, State().IsComponentStateSynchronizationCompleted());
    }
}

TEST_F(ApiTest, StopRefusalsLeaveTheirExactChain) {
    ForceState(4);
    struct Case {
        const char* name;
        int16_t code;
        uint32_t size;
        const char* refusal;
    };
    const std::vector<Case> cases = {
        {"size 31", KEELWAY_MSG_STOP, 31, "size mismatch error."},
        {"size 36", KEELWAY_MSG_STOP, 36, "size mismatch error."},
        // A record of the right size with the code of another record.
        {"start record", KEELWAY_MSG_START, 32, "Invalid msg code."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = StopRecord(c.code);
        Mark();
        EXPECT_EQ(-1, StopKeelway(&record, c.size));
        EXPECT_EQ((Chain{L(kValidator, "IsValidStopParamter", -10000, -498, c.refusal),
                         L(kConsumer, "StopKeelway", -10000, -498, "IsValidStopParamter Failed."),
                         L("Dll Main", "StopKeelway", -10000, -499, "StopKeelway failed.")}),
                  NewLines());
        // A failed stop leaves everything in place.
        EXPECT_NE(nullptr, g_pcConsumerInterface);
    }
}

TEST_F(ApiTest, StateChangeRefusalsLeaveTheirExactChain) {
    ForceState(4);
    struct Case {
        const char* name;
        std::function<void(KeelwayStateMsg&, uint32_t&)> change;
        const char* refusal;
    };
    const std::vector<Case> cases = {
        {"size 35", [](auto&, uint32_t& size) { size = 35; }, "Size mismatch."},
        {"size 37", [](auto&, uint32_t& size) { size = 37; }, "Size mismatch."},
        {"code of sync end",
         [](auto& r, uint32_t&) { r.m_stHeader.m_nMsgCode = KEELWAY_MSG_SYNC_END; },
         "Invalid Msg Code."},
        {"recovery ID 0", [](auto& r, uint32_t&) { r.m_nRecoveryID = 0; }, "Invalid Msg Code."},
        {"recovery ID -3", [](auto& r, uint32_t&) { r.m_nRecoveryID = -3; }, "Invalid Msg Code."},
        {"state 0", [](auto& r, uint32_t&) { r.m_nState = 0; }, "Invalid Msg code."},
        {"state 4", [](auto& r, uint32_t&) { r.m_nState = 4; }, "Invalid Msg code."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = StateRecord(1, 2);
        uint32_t size = sizeof(record);
        c.change(record, size);
        Mark();
        EXPECT_EQ(-1, SetKeelwayState(&record, size));
        EXPECT_EQ((Chain{L(kValidator, "IsStateParametersValid", -10000, -499, c.refusal),
                         L(kConsumer, "SetKeelwayState", -10000, -499,
                           "IsStateParametersValid failed."),
                         L("KEELWAY_API", "SetKeelwayState", -10000, -499,
                           "SetKeelwayState failed.")}),
                  NewLines());
    }
}

TEST_F(ApiTest, SendRefusalsLeaveTheirExactChain) {
    ForceState(4);
    struct Case {
        const char* name;
        std::function<void(SendToKeelwayMsg&, uint32_t&)> change;
        const char* refusal;
    };
    const std::vector<Case> cases = {
        {"size 5202", [](auto&, uint32_t& size) { size = 5202; }, "size mismatch error."},
        {"size 32", [](auto&, uint32_t& size) { size = 32; }, "size mismatch error."},
        {"code 10206", [](auto& r, uint32_t&) { r.m_stHeader.m_nMsgCode = 10206; },
         "Invalid msg code."},
        {"code 10211", [](auto& r, uint32_t&) { r.m_stHeader.m_nMsgCode = 10211; },
         "Invalid msg code."},
        {"data length 0", [](auto& r, uint32_t&) { r.m_nDataLength = 0; },
         "Invalid Buffer length."},
        {"data length -1", [](auto& r, uint32_t&) { r.m_nDataLength = -1; },
         "Invalid Buffer length."},
        // Longer than the data area: refused before a byte is copied from beyond the record.
        {"data length 5162", [](auto& r, uint32_t&) { r.m_nDataLength = 5162; },
         "Invalid Buffer length."},
        {"data length of 2^31-1", [](auto& r, uint32_t&) { r.m_nDataLength = 0x7FFFFFFF; },
         "Invalid Buffer length."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = SendRecord(KEELWAY_MSG_SEND_DEFAULT, "payload");
        uint32_t size = sizeof(record);
        c.change(record, size);
        Mark();
        EXPECT_EQ(-1, SendToKeelway(&record, size));
        EXPECT_EQ((Chain{L(kValidator, "IsValidSendParamter", -10000, -498, c.refusal),
                         L(kConsumer, "SendToKeelway", -10000, -498,
                           "IsValidSendParamter Failed."),
                         L("Dll Main", "SendToKeelway", -10000, -499, "SendToKeelway failed.")}),
                  NewLines());
    }
}

TEST_F(ApiTest, ValidatorAdmitsDataLengthsOneTo5161) {
    CParameterValidator v;
    for (int32_t length : {1, 5161}) {
        SCOPED_TRACE(length);
        auto record = SendRecord(KEELWAY_MSG_SEND_SPECIFIC, "x", "1");
        record.m_nDataLength = length;
        EXPECT_EQ(1, v.IsValidSendParamter(&record, sizeof(record)));
    }
}

TEST_F(ApiTest, ReservedSendCodesPassValidationAndAreRefusedByTheDispatch) {
    ForceState(4);
    for (int16_t code : {KEELWAY_MSG_SEND_RESERVED_1, KEELWAY_MSG_SEND_RESERVED_2}) {
        SCOPED_TRACE(code);
        auto record = SendRecord(code, "payload");
        Mark();
        EXPECT_EQ(-1, SendToKeelway(&record, sizeof(record)));
        EXPECT_EQ((Chain{L(kConsumer, "SendToKeelway", -10000, -499,
                           "Default in switch - invalid MsgCode."),
                         L("Dll Main", "SendToKeelway", -10000, -499, "SendToKeelway failed.")}),
                  NewLines());
    }
}

}  // namespace
}  // namespace api_test
