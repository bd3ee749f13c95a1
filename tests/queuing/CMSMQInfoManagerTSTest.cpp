// The queue registry: the path rule, registration, open, close and reopen over the real queue
// manager, the shared status of one path, lookups, removal and clean-up.
#include <memory>

#include "queuing/CMSMQInfoManagerTS.h"
#include "queuing/CQPathValidatorNStatusManager.h"
#include "queuing/CSpecificMSMQWrapper.h"
#include "QueuingTestSupport.h"

namespace queuing_test {
namespace {

using Chain = std::vector<std::string>;

class RegistryTest : public QueuingTest {
protected:
    void SetUp() override {
        QueuingTest::SetUp();
        m_registry = std::make_unique<CMSMQInfoManagerTS>();
    }
    void TearDown() override {
        m_registry.reset();
        QueuingTest::TearDown();
    }

    CSpecificMSMQWrapper* Lookup(const char* key) {
        CSpecificMSMQWrapper* wrapper = nullptr;
        EXPECT_EQ(0, m_registry->GetQueueInfoFromQKey(key, wrapper));
        return wrapper;
    }

    std::unique_ptr<CMSMQInfoManagerTS> m_registry;
};

TEST_F(RegistryTest, PathRuleAcceptsOnlyDirectNamesOfPrivateQueues) {
    struct Case {
        const char* path;
        int32_t valid;
    };
    const Case cases[] = {
        {"DIRECT=TCP:10.0.0.5\\private$\\q1", 1},
        {"DIRECT=OS:host\\Private$\\q1", 1},
        {"prefix DIRECT=OS:host\\private$\\q1", 1},        // markers anywhere pass
        {"DIRECT=TCP:10.0.0.5\\PRIVATE$\\q1", 0},          // other letter case
        {"host\\private$\\q1", 0},                         // no direct marker
        {"DIRECT=HTTP:host\\private$\\q1", 0},             // other protocol
        {"DIRECT=os:host\\private$\\q1", 0},
        {"DIRECT=OS:host\\public\\q1", 0},
        {"", 0},
    };
    CQPathValidatorNStatusManager validator;
    for (const Case& c : cases) {
        EXPECT_EQ(c.valid, validator.CheckPathValidity(c.path)) << c.path;
        const std::vector<ErrorLine> lines = TakeErrorLines();
        if (c.valid == 1) {
            EXPECT_TRUE(lines.empty()) << c.path;
        } else {
            ASSERT_EQ(1u, lines.size()) << c.path;
            EXPECT_EQ("CQPathValidatorNStatusManager::CheckPathValidity: Invalid Q path.",
                      lines[0].Short());
            EXPECT_EQ("High Severity", lines[0].strSeverity);
        }
    }
}

TEST_F(RegistryTest, RefusedPathLeavesTheChainAndRegistersNothing) {
    EXPECT_EQ(-1, m_registry->MapQKeyToQueueInfo(QueueInfo("1_SND", "host\\private$\\q1")));
    EXPECT_EQ((Chain{"CQPathValidatorNStatusManager::CheckPathValidity: Invalid Q path.",
                     "CMSMQInfoManagerTS::MapQKeyToQueueInfo: CheckPathValidity failed."}),
              TakeChain());
    EXPECT_EQ(nullptr, Lookup("1_SND"));
}

TEST_F(RegistryTest, KeyIsRegisteredOnceAndMatchesWithoutSurroundingBlanks) {
    const std::string path = MakeQueue("q1");
    ASSERT_EQ(0, m_registry->MapQKeyToQueueInfo(QueueInfo(" 1_SND\t", path)));
    CSpecificMSMQWrapper* first = Lookup("1_SND");
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, Lookup("  1_SND "));
    EXPECT_EQ(nullptr, Lookup("1_snd"));  // letter case matters

    EXPECT_EQ(-1, m_registry->MapQKeyToQueueInfo(QueueInfo("1_SND", path)));
    EXPECT_EQ((Chain{"CMSMQInfoManagerTS::MapQKeyToQueueInfo: Queue info Already present."}),
              TakeChain());
    EXPECT_EQ(first, Lookup("1_SND"));
}

TEST_F(RegistryTest, UnregisteredKeyLooksUpNullSilentlyAndCannotBeOpenedOrClosed) {
    EXPECT_EQ(nullptr, Lookup("9_SND"));
    EXPECT_TRUE(TakeChain().empty());
    EXPECT_EQ(-1, m_registry->OpenSpecificMSMQ("9_SND"));
    EXPECT_EQ(-1, m_registry->CloseSpecificMSMQ("9_SND"));
    EXPECT_EQ((Chain{"CMSMQInfoManagerTS::OpenSpecificMSMQ: SpecificMSMQWrapper NULL.",
                     "CMSMQInfoManagerTS::CloseSpecificMSMQ: SpecificMSMQWrapper NULL."}),
              TakeChain());
}

TEST_F(RegistryTest, QueueIsRegisteredClosedThenOpensClosesAndSendsAgainAfterReopen) {
    const std::string path = MakeQueue("q1");
    ASSERT_EQ(0, m_registry->MapQKeyToQueueInfo(QueueInfo("1_SND", path)));
    EXPECT_EQ(1, m_registry->IsQAlreadyClosed(path.c_str()));
    CSpecificMSMQWrapper* wrapper = Lookup("1_SND");
    ASSERT_NE(nullptr, wrapper);

    EXPECT_EQ(-1, wrapper->SendMsgToQueue(Message("early")));
    EXPECT_EQ((Chain{"CSpecMSMQSendQueue::SendMsgToQ: Queue not open.",
                     "CSpecificMSMQWrapper::SendMsgToQueue: SendMsgToQ."}),
              TakeChain());

    ASSERT_EQ(0, m_registry->OpenSpecificMSMQ("1_SND"));
    EXPECT_EQ(1, m_registry->IsQAlreadyOpened(path.c_str()));
    EXPECT_EQ(0, wrapper->SendMsgToQueue(Message("first")));

    ASSERT_EQ(0, m_registry->CloseSpecificMSMQ("1_SND"));
    EXPECT_EQ(1, m_registry->IsQAlreadyClosed(path.c_str()));
    EXPECT_EQ(-1, wrapper->SendMsgToQueue(Message("while closed")));
    TakeChain();

    ASSERT_EQ(0, m_registry->OpenSpecificMSMQ("1_SND"));
    EXPECT_EQ(0, wrapper->SendMsgToQueue(Message("after reopen")));
    EXPECT_TRUE(TakeChain().empty());

    const std::vector<StoredMessage> stored = TakeStored("q1");
    ASSERT_EQ(2u, stored.size());
    EXPECT_EQ("first", stored[0].strBody);
    EXPECT_EQ("after reopen", stored[1].strBody);
    EXPECT_EQ(51u, stored[1].nAppSpecific);
    EXPECT_EQ("ZAZ_KEELWAY_LIFELINE", stored[1].strLabel);
}

TEST_F(RegistryTest, OpeningTwiceSucceedsTwiceAndClosingANeverOpenedQueueMakesNoQueueCall) {
    FaultyQueueManager& qm = UseFaulty();
    const std::string path = MakeQueue("q1");
    ASSERT_EQ(0, m_registry->MapQKeyToQueueInfo(QueueInfo("1_SND", path)));

    EXPECT_EQ(0, m_registry->CloseSpecificMSMQ("1_SND"));
    EXPECT_EQ(0, qm.closeCalls.load());
    EXPECT_TRUE(TakeChain().empty());

    EXPECT_EQ(0, m_registry->OpenSpecificMSMQ("1_SND"));
    EXPECT_EQ(0, m_registry->OpenSpecificMSMQ("1_SND"));
    EXPECT_EQ(1, qm.openCalls.load());
    EXPECT_EQ((Chain{"CSpecMSMQSendQueue::OpenMSMQueue: Queue already open."}), TakeChain());
    EXPECT_EQ(1, m_registry->IsQAlreadyOpened(path.c_str()));
}

TEST_F(RegistryTest, TwoKeysOfOnePathShareOneStatusRecord) {
    FaultyQueueManager& qm = UseFaulty();
    const std::string path = MakeQueue("shared");
    ASSERT_EQ(0, m_registry->MapQKeyToQueueInfo(QueueInfo("1_SND", path)));
    ASSERT_EQ(0, m_registry->MapQKeyToQueueInfo(QueueInfo("2_SND", path)));
    ASSERT_EQ(0, m_registry->OpenSpecificMSMQ("1_SND"));
    ASSERT_EQ(0, m_registry->OpenSpecificMSMQ("2_SND"));

    // Closing the first marks the path closed, so the close of the second is skipped and its
    // queue stays open.
    ASSERT_EQ(0, m_registry->CloseSpecificMSMQ("1_SND"));
    ASSERT_EQ(0, m_registry->CloseSpecificMSMQ("2_SND"));
    EXPECT_EQ(1, qm.closeCalls.load());
    EXPECT_EQ(0, Lookup("2_SND")->SendMsgToQueue(Message("still open")));
    EXPECT_EQ(1u, TakeStored("shared").size());
}

TEST_F(RegistryTest, FailedOpenLeavesTheChainAndTheStatusClosed) {
    // The queue was never created in the store.
    const std::string path = "DIRECT=OS:.\\private$\\missing";
    ASSERT_EQ(0, m_registry->MapQKeyToQueueInfo(QueueInfo("1_SND", path)));
    EXPECT_EQ(-1, m_registry->OpenSpecificMSMQ("1_SND"));
    EXPECT_EQ((Chain{"CSpecMSMQSendQueue::OpenMSMQueue: OpenQueue.",
                     "CSpecificMSMQWrapper::OpenMSMQueue: OpenMSMQueue.",
                     "CMSMQInfoManagerTS::OpenSpecificMSMQ: OpenMSMQueue."}),
              TakeChain());
    EXPECT_EQ(1, m_registry->IsQAlreadyClosed(path.c_str()));
}

TEST_F(RegistryTest, FailedCloseLeavesTheQueueOpenAndTheStatusOpened) {
    FaultyQueueManager& qm = UseFaulty();
    const std::string path = MakeQueue("q1");
    ASSERT_EQ(0, m_registry->MapQKeyToQueueInfo(QueueInfo("1_SND", path)));
    ASSERT_EQ(0, m_registry->OpenSpecificMSMQ("1_SND"));
    qm.failClose = kMqErrorInvalidHandle;
    EXPECT_EQ(-1, m_registry->CloseSpecificMSMQ("1_SND"));
    EXPECT_EQ((Chain{"CSpecMSMQSendQueue::CloseMSMQueue: CloseQueue.",
                     "CSpecificMSMQWrapper::CloseMSMQueue: CloseMSMQueue.",
                     "CMSMQInfoManagerTS::CloseSpecificMSMQ: CloseMSMQueue."}),
              TakeChain());
    EXPECT_EQ(1, m_registry->IsQAlreadyOpened(path.c_str()));
    qm.failClose = 0;
    EXPECT_EQ(0, m_registry->CloseSpecificMSMQ("1_SND"));
}

TEST_F(RegistryTest, UndefinedOpenReasonRegistersAWrapperThatRefusesEverything) {
    const std::string path = MakeQueue("q1");
    for (int32_t reason : {0, 3}) {
        const std::string key = std::to_string(reason) + "_SND";
        ASSERT_EQ(0, m_registry->MapQKeyToQueueInfo(QueueInfo(key, path, reason)));
        EXPECT_EQ((Chain{"CSpecificMSMQWrapper::InitializeDataMember: Q open resion not def.",
                         "CSpecificMSMQWrapper::CSpecificMSMQWrapper: InitializeDataMember."}),
                  TakeChain());
        EXPECT_EQ(-1, m_registry->OpenSpecificMSMQ(key.c_str()));
        EXPECT_EQ((Chain{"CSpecificMSMQWrapper::GetQFullNamePath: Q open resion not def.",
                         "CMSMQInfoManagerTS::OpenSpecificMSMQ: GetQFullNamePath failed."}),
                  TakeChain());
        EXPECT_EQ(-1, Lookup(key.c_str())->SendMsgToQueue(Message("x")));
        EXPECT_EQ((Chain{"CSpecificMSMQWrapper::SendMsgToQueue: MSMQInterface is null."}), TakeChain());
    }
}

TEST_F(RegistryTest, ReceiveWrapperRefusesASend) {
    const std::string path = MakeQueue("q1");
    ASSERT_EQ(0, m_registry->MapQKeyToQueueInfo(QueueInfo("1_RCV", path, MSMQQueueInfo::kOpenForReceive)));
    EXPECT_EQ(-1, Lookup("1_RCV")->SendMsgToQueue(Message("x")));
    EXPECT_EQ((Chain{"CSpecificMSMQWrapper::SendMsgToQueue: SpecMSMQSendQueue is null.(dynamic_cast failed)"}),
              TakeChain());
}

TEST_F(RegistryTest, RemovedKeyIsGoneEvenWhenGivenWithBlanks) {
    const std::string path = MakeQueue("q1");
    ASSERT_EQ(0, m_registry->MapQKeyToQueueInfo(QueueInfo("1_SND", path)));
    EXPECT_EQ(0, m_registry->RemoveQueueInfoFromMap(" 1_SND "));
    EXPECT_EQ(nullptr, Lookup("1_SND"));
    EXPECT_EQ(-1, m_registry->RemoveQueueInfoFromMap("1_SND"));
    EXPECT_EQ((Chain{"CMSMQInfoManagerTS::RemoveQueueInfoFromMap: Queue info is null."}), TakeChain());
    // The path keeps its status record: registering the key again works.
    EXPECT_EQ(0, m_registry->MapQKeyToQueueInfo(QueueInfo("1_SND", path)));
}

TEST_F(RegistryTest, WalksOpenAndCloseEveryQueueAndDestructionClosesOpenQueues) {
    FaultyQueueManager& qm = UseFaulty();
    ASSERT_EQ(0, m_registry->MapQKeyToQueueInfo(QueueInfo("1_SND", MakeQueue("a"))));
    ASSERT_EQ(0, m_registry->MapQKeyToQueueInfo(QueueInfo("2_SND", MakeQueue("b"))));
    EXPECT_EQ(0, m_registry->OpenAllQueues());
    EXPECT_EQ(2, qm.openCalls.load());
    EXPECT_EQ(0, m_registry->CloseAllQueues());
    EXPECT_EQ(2, qm.closeCalls.load());

    EXPECT_EQ(0, m_registry->OpenAllQueues());
    m_registry.reset();
    EXPECT_EQ(4, qm.closeCalls.load());
    EXPECT_TRUE(TakeChain().empty());
}

TEST_F(RegistryTest, CloseAllQueuesStopsAtTheFirstFailure) {
    ASSERT_EQ(0, m_registry->MapQKeyToQueueInfo(QueueInfo("1_SND", MakeQueue("a"))));
    EXPECT_EQ(-1, m_registry->CloseAllQueues());  // not open
    EXPECT_EQ((Chain{"CSpecMSMQSendQueue::CloseMSMQueue: Queue not open.",
                     "CSpecificMSMQWrapper::CloseMSMQueue: CloseMSMQueue.",
                     "CMSMQInfoManagerTS::CloseAllQueues: CloseMSMQueue."}),
              TakeChain());
}

TEST_F(RegistryTest, WithoutUtilityManagerEveryOperationFailsSilently) {
    const std::string path = MakeQueue("q1");
    ASSERT_EQ(0, m_registry->MapQKeyToQueueInfo(QueueInfo("1_SND", path)));
    g_pcUtilityManager = nullptr;
    CSpecificMSMQWrapper* wrapper = reinterpret_cast<CSpecificMSMQWrapper*>(1);
    EXPECT_EQ(-1, m_registry->GetQueueInfoFromQKey("1_SND", wrapper));
    EXPECT_EQ(nullptr, wrapper);
    EXPECT_EQ(-1, m_registry->MapQKeyToQueueInfo(QueueInfo("2_SND", path)));
    EXPECT_EQ(-1, m_registry->OpenSpecificMSMQ("1_SND"));
    EXPECT_EQ(0, m_registry->IsQAlreadyClosed(path.c_str()));
    g_pcUtilityManager = m_manager.get();
    EXPECT_TRUE(TakeChain().empty());
}

}  // namespace
}  // namespace queuing_test
