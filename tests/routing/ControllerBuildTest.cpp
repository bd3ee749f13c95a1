#include <set>

#include "RoutingTestSupport.h"
#include "compression/CCompressorToThreadMapper.h"
#include "drainers/CDrainer.h"
#include "queuing/CSpecificMSMQWrapper.h"
#include "routing/CRecoveryInstanceInfo.h"
#include "routing/CRecoveryInstanceManagerTS.h"

namespace routing_test {
namespace {

const char* const kController = "CKeelwayController";

class ControllerBuildTest : public RoutingTest {
protected:
    // The thread identifiers of the pool's drainers, one round of the round robin.
    std::vector<uint32_t> PoolThreadIds(int drainers) {
        std::vector<uint32_t> ids;
        for (int i = 0; i < drainers; ++i) {
            CDrainer* drainer = nullptr;
            EXPECT_EQ(0, Controller().GetNextQSendMessageDrainer(drainer));
            ids.push_back(drainer != nullptr ? drainer->GetThreadID() : 0);
        }
        return ids;
    }
    bool HasQueue(const char* key) {
        CSpecificMSMQWrapper* wrapper = nullptr;
        EXPECT_EQ(0, Controller().GetSpecQueueFromQKey(key, wrapper));
        return wrapper != nullptr;
    }
    bool HasInstance(int16_t id) {
        CRecoveryInstanceInfo* instance = nullptr;
        EXPECT_EQ(0, Controller().GetRecoveryInstanceManager()->GetRecoveryInstanceInfo(id, instance));
        return instance != nullptr;
    }
};

TEST_F(ControllerBuildTest, BuildMakesQueuesInstancesThreadsAndOneCompressorPerThread) {
    CreateController();
    ASSERT_EQ(0, Controller().InitializeKeelway(MakeInit({{1, QueuePath("b1"), 1},
                                                          {2, QueuePath("b2"), 1},
                                                          {3, QueuePath("b3"), 0},
                                                          {4, QueuePath("b4"), 2}},
                                                         3)));
    for (const char* key : {"1_SND", "2_SND", "3_SND", "4_SND"}) EXPECT_TRUE(HasQueue(key)) << key;
    for (int16_t id : {1, 2, 3}) EXPECT_TRUE(HasInstance(id)) << id;
    EXPECT_FALSE(HasInstance(4));  // transaction kind 2: a queue, no instance

    // The later transactional entry is the default; the keys come with the end of synchronisation.
    ASSERT_NE(nullptr, Controller().GetDefaultRecoveryInstance());
    EXPECT_EQ(2, Controller().GetDefaultRecoveryInstance()->GetRecoveryInstanceKey());
    ASSERT_NE(nullptr, Controller().GetNonTransRecoveryInstance());
    EXPECT_EQ(3, Controller().GetNonTransRecoveryInstance()->GetRecoveryInstanceKey());
    EXPECT_EQ("", Controller().GetDefaultSendKey());
    EXPECT_EQ("", Controller().GetNonTransSendKey());
    ASSERT_EQ(0, Controller().SynchronizationStarted());
    ASSERT_EQ(0, Controller().SynchronizationCompleted());
    EXPECT_EQ("2_SND", Controller().GetDefaultSendKey());
    EXPECT_EQ("3_SND", Controller().GetNonTransSendKey());

    // Every send thread runs and has a compressor of its own.
    std::vector<uint32_t> ids = PoolThreadIds(3);
    EXPECT_EQ(3u, std::set<uint32_t>(ids.begin(), ids.end()).size());
    for (uint32_t id : ids) {
        EXPECT_NE(0u, id);
        EXPECT_NE(nullptr, Controller().GetCompressorToThreadMapper()->GetMapperInfo(id)) << id;
    }
    EXPECT_TRUE(NewErrorLines().empty());

    // A second walk meets only served threads and makes nothing.
    EXPECT_EQ(0, Controller().BuildCompressorFramework(0));
    EXPECT_TRUE(NewErrorLines().empty());
}

TEST_F(ControllerBuildTest, CompressorWalkIsBoundedAndFailsWhenThreadsGetNoCompressor) {
    for (int16_t technique : {1, 7}) {
        SCOPED_TRACE(technique);
        CreateController();
        EXPECT_EQ(-1, Controller().InitializeKeelway(MakeInit({{1, QueuePath("c1"), 1}}, 3, technique)));
        std::vector<std::string> lines = NewErrorLines();
        EXPECT_EQ(3u, CountContaining(lines, Tail(kController, "CreateAndAddCompressor", -499, "Init compressor.")));
        EXPECT_EQ(3u, CountContaining(lines, Tail(kController, "BuildCompressorFramework", -499,
                                                  "CreateAndAddCompressor Failed.")));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(Line(-10000, kController, "BuildCompressorFramework", -499,
                       "Send threads without compressor : 3"),
                  lines[lines.size() - 2]);
        EXPECT_EQ(Line(-10000, kController, "InitializeKeelway", -499, "BuildCompressorFramework Failed."),
                  lines.back());
        for (uint32_t id : PoolThreadIds(3)) {
            EXPECT_EQ(nullptr, Controller().GetCompressorToThreadMapper()->GetMapperInfo(id));
        }
        DestroyController();
        SkipErrorLines();
    }
}

TEST_F(ControllerBuildTest, DuplicateRecoveryIdFailsTheBuild) {
    struct Case {
        std::vector<Entry> entries;
        std::vector<std::string> lastLines;
    } cases[] = {
        // The second queue under the same key is refused by the queue registry.
        {{{1, QueuePath("d1"), 1}, {1, QueuePath("d2"), 1}},
         {Line(-10000, kController, "AddMSMQInfo", -499, "MapQKeyToQueueInfo Failed."),
          Line(-10000, kController, "BuildMSMQFramework", -499, "AddMSMQInfo failed"),
          Line(-10000, kController, "BuildMSMQAndRecoveryFramework", -499, "BuildMSMQFramework failed."),
          Line(-10000, kController, "InitializeKeelway", -499, "BuildMSMQAndRecoveryFramework Failed.")}},
        // Without a second queue, the instance registry refuses the second instance.
        {{{1, QueuePath("d1"), 1}, {1, "", 0}},
         {Line(-10000, "CRecoveryInstanceManagerTS", "AddRecoveryDetails", -499, "Get interface from map error."),
          Line(-10000, kController, "AddNonTransRecoveryInstanceDetails", -499,
               "AddRecoveryDetails Failed(AddNonTransRecoveryInstanceDetails)."),
          Line(-10000, kController, "BuildRecoveryFramework", -499, "AddNonTransRecoveryInstanceDetails failed"),
          Line(-10000, kController, "BuildMSMQAndRecoveryFramework", -499, "BuildRecoveryFramework failed."),
          Line(-10000, kController, "InitializeKeelway", -499, "BuildMSMQAndRecoveryFramework Failed.")}},
        {{{1, QueuePath("d1"), 0}, {1, "", 1}},
         {Line(-10000, "CRecoveryInstanceManagerTS", "AddRecoveryDetails", -499, "Get interface from map error."),
          Line(-10000, kController, "AddRecoveryInstanceDetails", -499, "AddRecoveryDetails Failed."),
          Line(-10000, kController, "BuildRecoveryFramework", -499, "AddRecoveryInstanceDetails failed"),
          Line(-10000, kController, "BuildMSMQAndRecoveryFramework", -499, "BuildRecoveryFramework failed."),
          Line(-10000, kController, "InitializeKeelway", -499, "BuildMSMQAndRecoveryFramework Failed.")}},
    };
    for (const Case& c : cases) {
        CreateController();
        EXPECT_EQ(-1, Controller().InitializeKeelway(MakeInit(c.entries, 1)));
        std::vector<std::string> lines = NewErrorLines();
        ASSERT_GE(lines.size(), c.lastLines.size());
        EXPECT_EQ(c.lastLines, std::vector<std::string>(lines.end() - c.lastLines.size(), lines.end()));
        DestroyController();
        SkipErrorLines();
    }
}

TEST_F(ControllerBuildTest, EntriesBeyondTheCountAreIgnored) {
    CreateController();
    ChannelInitInfo info = MakeInit({{1, QueuePath("e1"), 1}, {2, QueuePath("e2"), 0}}, 1);
    info.m_nKeelwayCount = 1;
    ASSERT_EQ(0, Controller().InitializeKeelway(info));
    EXPECT_TRUE(HasQueue("1_SND"));
    EXPECT_FALSE(HasQueue("2_SND"));
    EXPECT_FALSE(HasInstance(2));
    EXPECT_EQ(nullptr, Controller().GetNonTransRecoveryInstance());
}

// A controller made while no utility manager existed has none of its objects: every operation
// reports the missing object, and nothing runs.
TEST_F(ControllerBuildTest, MissingObjectsAreReportedByEveryOperation) {
    g_pcUtilityManager = nullptr;
    CreateController();
    g_pcUtilityManager = m_manager.get();
    EXPECT_EQ(nullptr, Controller().GetQSendMessageProcessor());
    EXPECT_EQ(nullptr, Controller().GetMSMQInfoManager());

    struct Case {
        const char* name;
        std::function<int16_t(CKeelwayController&)> call;
        std::vector<std::string> chain;
    } cases[] = {
        {"init", [](CKeelwayController& c) { return c.InitializeKeelway(MakeInit({{1, QueuePath("m1"), 1}}, 1)); },
         {Line(-9950, kController, "InitializeSendThreadCount", -499, "QSendMessageProcessor Null."),
          Line(-10000, kController, "InitializeKeelway", -499, "InitializeSendThreadCount Failed.")}},
        {"start", [](CKeelwayController& c) { return c.StartKeelway(); },
         {Line(-9950, kController, "StartQSendMessageProcessor", -499, "QSendMessageProcessor NULL."),
          Line(-10000, kController, "StartKeelway", -499, "StartQSendMessageProcessor failed.")}},
        {"stop", [](CKeelwayController& c) { return c.StopKeelway(); },
         {Line(-9950, kController, "StopQSendMessageProcessor", -499, "QSendMessageProcessor Null."),
          Line(-10000, kController, "StopKeelway", -499, "StopQSendMessageProcessor Failed.")}},
        {"create", [](CKeelwayController& c) { return c.CreateQSendMessageProcessor(); },
         {Line(-9950, kController, "CreateQSendMessageProcessor", -499, "QSendMessageProcessor Null.")}},
        {"next drainer", [](CKeelwayController& c) { CDrainer* d = nullptr; return c.GetNextQSendMessageDrainer(d); },
         {Line(-9950, kController, "GetNextQSendMessageDrainer", -499, "QSendMessageProcessor Null.")}},
        {"queue", [](CKeelwayController& c) {
             MSMQQueueInfo info;
             return c.AddMSMQInfo(info);
         },
         {Line(-9950, kController, "AddMSMQInfo", -499, "MSMQInfoManagerTS Null.")}},
        {"instance", [](CKeelwayController& c) { return c.AddRecoveryInstanceDetails(KeelwayInfo{}); },
         {Line(-9950, kController, "AddRecoveryInstanceDetails", -499, "RecoveryInstanceManager null")}},
        {"non-trans instance", [](CKeelwayController& c) { return c.AddNonTransRecoveryInstanceDetails(KeelwayInfo{}); },
         {Line(-9950, kController, "AddNonTransRecoveryInstanceDetails", -499,
               "RecoveryInstanceManager null(AddNonTransRecoveryInstanceDetails)")}},
        {"compressors", [](CKeelwayController& c) { return c.BuildCompressorFramework(0); },
         {Line(-9950, kController, "BuildCompressorFramework", -499, "CompressorToThreadMapper Null.")}},
        {"mapping", [](CKeelwayController& c) {
             CCompressor* fake = reinterpret_cast<CCompressor*>(&c);
             return c.AddCompressor2ThreadMapping(812, fake);
         },
         {Line(-9950, kController, "AddCompressor2ThreadMapping", -499, "CompressorToThread Mapper obj null")}},
        {"specific", [](CKeelwayController& c) { return c.SendToSpecificKeelway(1, MakeMessage("x")); },
         {Line(-10000, kController, "SendToSpecificKeelway", -499, "RecoveryInstanceManager Null.")}},
        {"default", [](CKeelwayController& c) { return c.SendToDefaultKeelway(MakeMessage("x")); },
         {Line(-10000, kController, "SendToDefaultKeelway", -499, "DefaultRecoveryInstance Null.")}},
        {"non-trans", [](CKeelwayController& c) { return c.SendToNonTransKeelway(MakeMessage("x")); },
         {Line(-10000, kController, "SendToNonTransKeelway", -499, "NonTransRecoveryInstance Null.")}},
        {"entity", [](CKeelwayController& c) { return c.SendToAppropiateRecovey("AB1", MakeMessage("x")); },
         {Line(-9950, kController, "SendToAppropiateRecovey", -499, "EntityInfoManager Null.")}},
        {"open", [](CKeelwayController& c) { return c.SetKeelwayState(1, 2); },
         {Line(-9950, kController, "OpenSpecificMSMQ.", -499, "MSMQInfoManager null."),
          Line(-10000, kController, "OpenSpecificWriteMSMQ.", -499, "OpenSpecificMSMQ failed."),
          Line(-10000, kController, "SetKeelwayState.", -499, "OpenSpecificWriteMSMQ failed.")}},
        {"close", [](CKeelwayController& c) { return c.SetKeelwayState(1, 3); },
         {Line(-9950, kController, "CloseSpecificMSMQ.", -499, "MSMQInfoManager null."),
          Line(-10000, kController, "CloseSpecificWriteMSMQ.", -499, "CloseSpecificMSMQ failed."),
          Line(-10000, kController, "SetKeelwayState.", -499, "CloseSpecificWriteMSMQ failed.")}},
        {"record", [](CKeelwayController& c) { return c.SetKeelwayState(1, 1); },
         {Line(-9950, kController, "SetRecoveryState.", -499, "RecoveryInstanceInfoManager null."),
          Line(-10000, kController, "SetKeelwayState.", -499, "SetRecoveryState failed.")}},
        {"sync start", [](CKeelwayController& c) { return c.SynchronizationStarted(); },
         {Line(-9950, kController, "SynchronizationStarted", -499, "EntityInfoManager Null.")}},
        {"sync info", [](CKeelwayController& c) { return c.SynchronizeKeelwayInfo(MakeEntity("AB1", 1)); },
         {Line(-9950, kController, "SynchronizeKeelwayInfo", -499, "EntityInfoManager Null.")}},
        {"sync end", [](CKeelwayController& c) { return c.SynchronizationCompleted(); },
         {Line(-9950, kController, "SynchronizationCompleted", -499, "EntityInfoManager Null.")}},
        {"lookup", [](CKeelwayController& c) { CSpecificMSMQWrapper* w = nullptr; return c.GetSpecQueueFromQKey("1_SND", w); },
         {Line(-9950, kController, "GetSpecQueueFromQKey", -499, "MSMQInfoManager null.")}},
        {"compress", [](CKeelwayController& c) {
             uint8_t in[1] = {'a'}, out[16];
             uint32_t length = 0;
             return c.CompressData(in, 1, out, sizeof(out), length);
         },
         {Line(-9950, kController, "CompressData", -499, "Compressor 2 Thread mapper obj null")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(-1, c.call(Controller()));
        EXPECT_EQ(c.chain, NewErrorLines());
    }

    // Without the utility manager nothing is done and nothing is logged.
    g_pcUtilityManager = nullptr;
    for (const Case& c : cases) EXPECT_EQ(-1, c.call(Controller())) << c.name;
    g_pcUtilityManager = m_manager.get();
    EXPECT_TRUE(NewErrorLines().empty());
}

TEST_F(ControllerBuildTest, CompressorRefusalsOfTheMapping) {
    CreateController();
    EXPECT_EQ(-1, Controller().CreateAndAddCompressor(0, 0));
    EXPECT_EQ(-1, Controller().AddCompressor2ThreadMapping(812, nullptr));
    CCompressor* fake = reinterpret_cast<CCompressor*>(this);
    EXPECT_EQ(-1, Controller().AddCompressor2ThreadMapping(0, fake));
    EXPECT_CHAIN(NewErrorLines(), Line(-10000, kController, "CreateAndAddCompressor", -498, ""),
                 Line(-9950, kController, "AddCompressor2ThreadMapping", -498, "Compressor null"),
                 Line(-9986, kController, "AddCompressor2ThreadMapping", -498, "Invalid ThreadId."));

    // A second compressor for one thread is refused by the mapper and destroyed by the caller.
    ASSERT_EQ(0, Controller().CreateAndAddCompressor(0, 812));
    EXPECT_EQ(-1, Controller().CreateAndAddCompressor(0, 812));
    std::vector<std::string> lines = NewErrorLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Line(-10000, kController, "AddCompressor2ThreadMapping", -498, "AddToMapper Failed."),
              lines[lines.size() - 2]);
    EXPECT_EQ(Line(-10000, kController, "CreateAndAddCompressor", -499, "AddCompressor2ThreadMapping Failed."),
              lines.back());
}

// The specific route takes the key its instance formatted when it was built: the same text.
TEST_F(ControllerBuildTest, SendKeyIsTheSignedRecoveryIdWithSuffixInControllerAndInstance) {
    CreateController();
    struct Case {
        int16_t id;
        const char* key;
    } cases[] = {{7, "7_SND"}, {32767, "32767_SND"}, {-5, "-5_SND"}, {0, "0_SND"}, {-32768, "-32768_SND"}};
    for (const Case& c : cases) {
        std::string key;
        EXPECT_EQ(0, Controller().GetRecoverySendKey(c.id, key));
        EXPECT_EQ(c.key, key);
        KeelwayInfo entry{};
        entry.m_nRecoveryID = c.id;
        EXPECT_STREQ(c.key, CRecoveryInstanceInfo(entry).GetSendKey());
    }
}

}  // namespace
}  // namespace routing_test
