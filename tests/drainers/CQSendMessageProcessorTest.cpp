#include "drainers/CQSendMessageProcessor.h"

#include <stdexcept>

#include "DrainersTestSupport.h"
#include "drainers/CMsg2Process.h"
#include "mq/CMqQueueManager.h"
#include "queuing/MSMQQueueInfo.h"
#include "routing/CKeelwayController.h"

namespace drainers_test {
namespace {

using keelway::mq::CMqQueueManager;
using keelway::mq::IQueueManager;
using keelway::mq::MqCursorHandle;
using keelway::mq::MqMessageProps;
using keelway::mq::MqQueueHandle;
using keelway::mq::MqQueueListing;
using keelway::mq::MqReceiveCallback;
using keelway::mq::MqResult;
using keelway::mq::MqWChar;

// The real queue manager, with a switch that makes sends throw.
class ThrowingQueueManager : public IQueueManager {
public:
    explicit ThrowingQueueManager(CMqQueueManager& real) : m_real(real) {}

    MqResult MQPathNameToFormatName(const MqWChar* p, MqWChar* f, uint32_t* n) override {
        return m_real.MQPathNameToFormatName(p, f, n);
    }
    MqResult MQOpenQueue(const MqWChar* f, uint32_t a, uint32_t s, MqQueueHandle* q) override {
        return m_real.MQOpenQueue(f, a, s, q);
    }
    MqResult MQSendMessage(MqQueueHandle q, MqMessageProps* p, void* t) override {
        if (m_bThrow.load()) throw std::runtime_error("injected send fault");
        return m_real.MQSendMessage(q, p, t);
    }
    MqResult MQCloseQueue(MqQueueHandle q) override { return m_real.MQCloseQueue(q); }
    MqResult SettleSends(MqQueueHandle queue, bool wait, keelway::platform::AutoResetEvent* wake,
                         uint64_t* lost) override {
        return m_real.SettleSends(queue, wait, wake, lost);
    }
    MqResult MQCreateCursor(MqQueueHandle q, MqCursorHandle* c) override {
        return m_real.MQCreateCursor(q, c);
    }
    MqResult MQCloseCursor(MqCursorHandle c) override { return m_real.MQCloseCursor(c); }
    MqResult MQReceiveMessage(MqQueueHandle q, uint32_t t, uint32_t a, MqMessageProps* p,
                              void* o, MqReceiveCallback cb, MqCursorHandle c,
                              void* tr) override {
        return m_real.MQReceiveMessage(q, t, a, p, o, cb, c, tr);
    }

    std::atomic<bool> m_bThrow{false};

private:
    CMqQueueManager& m_real;
};

const char* const kQKey = "7_SND";
const char* const kQueueName = "drainerstest";

// A send processor with one send thread over the real controller and queue manager: one
// queue registered under kQKey, and the send thread's compressor (technique 0, a copy).
class CQSendMessageProcessorTest : public DrainersTest {
protected:
    void SetUp() override {
        DrainersTest::SetUp();
        m_pMq = std::make_unique<CMqQueueManager>((m_dir / "mq").string());
        m_pThrowingMq = std::make_unique<ThrowingQueueManager>(*m_pMq);
        m_pPreviousMq = IQueueManager::Install(m_pThrowingMq.get());
        m_strPath = std::string("DIRECT=OS:.\\private$\\") + kQueueName;
        ASSERT_GE(m_pMq->CreateQueue(m_strPath), 0);

        m_pController = std::make_unique<CKeelwayController>();
        g_pcKeelwayController = m_pController.get();
        MSMQQueueInfo stInfo;
        std::snprintf(stInfo.m_szQKey, sizeof(stInfo.m_szQKey), "%s", kQKey);
        std::snprintf(stInfo.m_szQPath, sizeof(stInfo.m_szQPath), "%s", m_strPath.c_str());
        stInfo.m_nQOpenReason = MSMQQueueInfo::kOpenForSend;
        ASSERT_EQ(0, m_pController->AddMSMQInfo(stInfo));
        ASSERT_EQ(0, m_pController->OpenSpecificMSMQ(kQKey));

        m_pProcessor = std::make_unique<CQSendMessageProcessor>();
        ASSERT_EQ(0, m_pProcessor->InitialiseDataMembers(1));
        ASSERT_EQ(0, m_pProcessor->CreateProcessorFramework(Thread::kPriorityNormal).nStatus);
        m_pDrainer = m_pProcessor->GetStore2PostMessage();
        ASSERT_NE(nullptr, m_pDrainer);
        ASSERT_EQ(0, m_pController->CreateAndAddCompressor(0, m_pDrainer->GetThreadID()));
        ASSERT_EQ(0, m_pProcessor->StartProcessorFramework().nStatus);
        TakeErrorLines();
    }

    void TearDown() override {
        m_pProcessor.reset();  // its threads call the controller
        g_pcKeelwayController = nullptr;
        m_pController.reset();
        IQueueManager::Install(m_pPreviousMq);
        m_pThrowingMq.reset();
        m_pMq.reset();
        DrainersTest::TearDown();
    }

    static CMsg2Process* Item(const char* szQKey, const std::string& payload,
                              uint32_t nMsgCode = CMsg2Process::kMsgCodeSendToQueue) {
        auto* pItem = new CMsg2Process();
        pItem->m_nMsgCode = nMsgCode;
        pItem->SetQKey(szQKey);
        pItem->m_cMessage.m_cPayload.SetData(payload.data(), static_cast<uint32_t>(payload.size()));
        return pItem;
    }

    // Hands the items to the send thread and waits until it has finished every one of them.
    void SendAndStop(const std::vector<CMsg2Process*>& items) {
        for (CMsg2Process* pItem : items) ASSERT_EQ(0, m_pDrainer->AddToStore(pItem).nStatus);
        ASSERT_EQ(0, m_pProcessor->StopProcessorFramework().nStatus);
    }

    uint64_t MessagesInQueue() {
        std::vector<MqQueueListing> queues;
        EXPECT_GE(m_pMq->ListQueues(queues), 0);
        for (const MqQueueListing& q : queues) {
            if (q.name == kQueueName) return q.messageCount;
        }
        ADD_FAILURE() << "queue not listed";
        return 0;
    }

    // The lines of this class and of the processor drainer, in order.
    std::vector<std::string> OwnLines() {
        std::vector<std::string> own;
        for (const std::string& line : TakeErrorLines()) {
            if (line.find("| CQSendMessageProcessor |") != std::string::npos ||
                line.find("| CProcessorDrainer |") != std::string::npos) {
                own.push_back(line);
            }
        }
        return own;
    }

    std::unique_ptr<CMqQueueManager> m_pMq;
    std::unique_ptr<ThrowingQueueManager> m_pThrowingMq;
    IQueueManager* m_pPreviousMq = nullptr;
    std::string m_strPath;
    std::unique_ptr<CKeelwayController> m_pController;
    std::unique_ptr<CQSendMessageProcessor> m_pProcessor;
    CDrainer* m_pDrainer = nullptr;
};

std::string Line(const char* szErrorText, const char* szFunction, const char* szMessage) {
    return std::string(szErrorText) + " |  | CQSendMessageProcessor | " + szFunction +
           " | High Severity | " + szMessage;
}
const std::string kDrainerFailed =
    "Error code pending. |  | CProcessorDrainer | DoSpecificProcessing | Normal Severity | "
    "DoSpecificProcessing failed.";
const std::string kSendFailed =
    Line("Error code pending.", "DoSpecificProcessing", "SendMessageToSpecificQ Failed.");

TEST_F(CQSendMessageProcessorTest, DeliversEveryItemToTheQueueOfItsKey) {
    std::vector<CMsg2Process*> items;
    for (int i = 0; i < 5; ++i) items.push_back(Item(kQKey, "payload " + std::to_string(i)));
    SendAndStop(items);
    EXPECT_EQ(5u, MessagesInQueue());
    EXPECT_TRUE(OwnLines().empty());
}

TEST_F(CQSendMessageProcessorTest, UndeliverableItemsLeaveTheirChainAndAreDropped) {
    struct Case {
        const char* szQKey;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", {Line("Error code pending.", "SendMessageToSpecificQ", "QueueName length is zero."),
              kSendFailed, kDrainerFailed}},
        {"  \t ", {Line("Error code pending.", "SendMessageToSpecificQ", "QueueName length is zero."),
                   kSendFailed, kDrainerFailed}},
        // Not registered: the lookup succeeds without a wrapper.
        {"99_SND", {Line("Error occured.", "SendMessageToSpecificQ", "SpecificMSM null."),
                    kSendFailed, kDrainerFailed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("key '") + c.szQKey + "'");
        ASSERT_EQ(0, m_pDrainer->AddToStore(Item(c.szQKey, "abc")).nStatus);
    }
    ASSERT_EQ(0, m_pProcessor->StopProcessorFramework().nStatus);
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(expected, OwnLines());
    EXPECT_EQ(0u, MessagesInQueue());
}

TEST_F(CQSendMessageProcessorTest, BlanksAroundTheKeyAreStripped) {
    SendAndStop({Item(" 7_SND ", "abc")});
    EXPECT_EQ(1u, MessagesInQueue());
}

TEST_F(CQSendMessageProcessorTest, ClosedQueueFailsInTheWrapperAndTheItemIsDropped) {
    ASSERT_EQ(0, m_pController->CloseSpecificMSMQ(kQKey));
    TakeErrorLines();
    SendAndStop({Item(kQKey, "abc")});
    EXPECT_EQ((std::vector<std::string>{
                  Line("Error code pending.", "SendMessageToSpecificQ", "SendMsgToQueue failed."),
                  kSendFailed, kDrainerFailed}),
              OwnLines());
    EXPECT_EQ(0u, MessagesInQueue());
}

TEST_F(CQSendMessageProcessorTest, AThreadWithoutCompressorDoesNotSend) {
    // A second processor whose thread has no compressor mapped.
    CQSendMessageProcessor other;
    ASSERT_EQ(0, other.InitialiseDataMembers(1));
    ASSERT_EQ(0, other.CreateProcessorFramework(Thread::kPriorityNormal).nStatus);
    ASSERT_EQ(0, other.StartProcessorFramework().nStatus);
    ASSERT_EQ(0, other.GetStore2PostMessage()->AddToStore(Item(kQKey, "abc")).nStatus);
    ASSERT_EQ(0, other.StopProcessorFramework().nStatus);
    EXPECT_EQ((std::vector<std::string>{
                  Line("Error code pending.", "SendMessageToSpecificQ", "Data Compression fails."),
                  kSendFailed, kDrainerFailed}),
              OwnLines());
    EXPECT_EQ(0u, MessagesInQueue());
}

TEST_F(CQSendMessageProcessorTest, AnExceptionWhileSendingLeavesOneExceptionLineAndFailsWithItsChain) {
    m_pThrowingMq->m_bThrow.store(true);
    SendAndStop({Item(kQKey, "abc")});
    EXPECT_EQ("09 : 05 : 07 |  \t Keelway:: DoSpecificProcessing \t Msg Code : 32771 \n",
              ReadFile(m_dir / "20240131Exception.txt"));
    EXPECT_EQ((std::vector<std::string>{kSendFailed, kDrainerFailed}), OwnLines());
    m_pThrowingMq->m_bThrow.store(false);
    EXPECT_EQ(0u, MessagesInQueue());
}

TEST_F(CQSendMessageProcessorTest, DirectCallsRefuseMissingItemsAndOtherCodes) {
    CQSendMessageProcessor& p = *m_pProcessor;
    EXPECT_EQ(-1, p.DoSpecificProcessing(nullptr).nStatus);
    EXPECT_EQ(-1, p.DeleteSpecificMessage(nullptr).nStatus);
    CMsg2Process stOther;  // code 0: neither sent nor deleted
    stOther.SetQKey(kQKey);
    EXPECT_EQ(-1, p.DoSpecificProcessing(&stOther).nStatus);
    EXPECT_EQ(-1, p.DeleteSpecificMessage(&stOther).nStatus);
    EXPECT_EQ((std::vector<std::string>{
                  Line("Error occured.", "DoSpecificProcessing", "Msg2Process is null."),
                  Line("Error occured.", "DeleteSpecificMessage", "pMsg2Delete is null."),
                  Line("Error code pending.", "DoSpecificProcessing", "pMsg2Process is null."),
                  Line("Error code pending.", "DeleteSpecificMessage", "Default in switch.")}),
              OwnLines());
    EXPECT_EQ(0, p.DeleteSpecificMessage(Item(kQKey, "abc")).nStatus);  // freed (ASan checks)
}

TEST_F(CQSendMessageProcessorTest, WithoutControllerTheLookupFails) {
    g_pcKeelwayController = nullptr;
    CMsg2Process stItem;
    stItem.m_nMsgCode = CMsg2Process::kMsgCodeSendToQueue;
    stItem.SetQKey(kQKey);
    EXPECT_EQ(-1, m_pProcessor->DoSpecificProcessing(&stItem).nStatus);
    g_pcKeelwayController = m_pController.get();
    EXPECT_EQ((std::vector<std::string>{
                  Line("Error occured.", "GetQueueInfoFromQKey", "g_pcKeelwayController is null."),
                  Line("Error code pending.", "SendMessageToSpecificQ", "QGetQueueInfoFromQKey Failed."),
                  kSendFailed}),
              OwnLines());
}

TEST_F(CQSendMessageProcessorTest, ItemsPlacedAfterStopAreFreedWhenTheProcessorGoes) {
    SendAndStop({Item(kQKey, "before")});
    ASSERT_EQ(0, m_pDrainer->AddToStore(Item(kQKey, "late 1")).nStatus);
    ASSERT_EQ(0, m_pDrainer->AddToStore(Item(kQKey, "late 2")).nStatus);
    TakeErrorLines();
    m_pProcessor.reset();  // frees both items (the leak checker sees any that is not)
    EXPECT_EQ((std::vector<std::string>{
                  "Error occured. |  | CDrainer | EndDrainerNFreeStore | High Severity | "
                  "2 message(s) freed unprocessed: the drainer thread had ended."}),
              TakeErrorLines());
    EXPECT_EQ(1u, MessagesInQueue());
}

}  // namespace
}  // namespace drainers_test
