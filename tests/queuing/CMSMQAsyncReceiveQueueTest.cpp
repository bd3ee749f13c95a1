// The receive side over the real queue manager: purge on open, the asynchronous peek with its
// report and removal, the synchronous receive handed to the caller, closing with a peek still
// pending, the send-and-receive wrapper, and the receive log file.
#include <cstring>
#include <memory>

#include "queuing/CMSMQAsyncReceiveQueue.h"
#include "queuing/CMSMQInfoManagerTS.h"
#include "queuing/CSpecificMSMQAsyncReceiveQueue.h"
#include "queuing/CSpecificMSMQWrapper.h"
#include "queuing/CSpecificSendRecMSMQWrapper.h"
#include "queuing/MQMsgPropEx.h"
#include "QueuingTestSupport.h"

namespace queuing_test {
namespace {

using Chain = std::vector<std::string>;

std::string BodyOf(const MSMQMsgReceived& m) {
    return std::string(reinterpret_cast<const char*>(m.m_szBody.data()), m.m_nBodySize);
}

class ReceiveQueueTest : public QueuingTest {
protected:
    static constexpr const char* kLogFile = "DorAzev/20130305MSMQLog.txt";

    void SetUp() override {
        QueuingTest::SetUp();
        ASSERT_TRUE(PrivateFiles::CreateDirectories("DorAzev"));
    }

    // The receive log's lines, each without its "\n".
    static std::vector<std::string> LogLines() {
        return LogFileText::SplitLines(LogFileText::Read(kLogFile), "\n");
    }
};

TEST_F(ReceiveQueueTest, OpenWithPurgeReceivesAndCountsEveryMessage) {
    const std::string path = MakeQueue("in");
    PutMessage("in", "one");
    PutMessage("in", "two");
    PutMessage("in", "three");
    CMSMQAsyncReceiveQueue queue(1526, 0);
    char text[256];
    int32_t purged = -1;
    ASSERT_EQ(1, queue.OpenQueue(path.c_str(), text, 1, &purged));
    EXPECT_EQ(3, purged);
    EXPECT_EQ(1, queue.IsQueueOpen());
    EXPECT_TRUE(TakeStored("in").empty());
    EXPECT_EQ(1, queue.CloseQueue());
}

TEST_F(ReceiveQueueTest, PurgeEndedByAnythingButTheTimeOutFailsAndLeavesTheQueueOpen) {
    FaultyQueueManager& qm = UseFaulty();
    const std::string path = MakeQueue("in");
    qm.failReceive = kMqErrorAccessDenied;
    CMSMQAsyncReceiveQueue queue(1526, 0);
    char text[256];
    int32_t purged = -1;
    EXPECT_EQ(-1, queue.OpenQueue(path.c_str(), text, 1, &purged));
    EXPECT_STREQ("Purge failure <CMSMQAsyncReceiveQueue>", text);
    EXPECT_EQ(0, purged);
    EXPECT_EQ(1, queue.IsQueueOpen());
}

TEST_F(ReceiveQueueTest, OpenOfAMissingQueueGivesItsText) {
    CMSMQAsyncReceiveQueue queue(1526, 0);
    char text[256];
    int32_t purged = -1;
    EXPECT_EQ(-1, queue.OpenQueue("DIRECT=OS:.\\private$\\nosuchqueue", text, 0, &purged));
    EXPECT_STREQ("0xC00E0003L The queue is not registered in the DS.", text);
    EXPECT_EQ(0, queue.IsQueueOpen());
}

TEST_F(ReceiveQueueTest, PeekIsReportedThenRemovedAndTheNextReportReplacesIt) {
    const std::string path = MakeQueue("in");
    PutMessage("in", "first", 11);
    PutMessage("in", "second", 12);
    CMSMQAsyncReceiveQueue queue(1526, 0);
    char text[256];
    int32_t purged = 0;
    ASSERT_EQ(1, queue.OpenQueue(path.c_str(), text, 0, &purged));

    ASSERT_EQ(1, queue.MSMQAsyncSelect(text));
    ASSERT_EQ(1, queue.WaitForMessageReport(kWaitMs));
    MSMQMsgReceived reported;
    ASSERT_EQ(1, queue.GetLastReportedMessage(&reported));
    EXPECT_EQ("first", BodyOf(reported));
    EXPECT_EQ(11u, reported.m_nAppSpecific);
    EXPECT_EQ(0, queue.GetLastInfoReplaced());

    ASSERT_EQ(1, queue.RemoveApplicableMessageFromQueue(text));
    ASSERT_EQ(1, queue.MSMQAsyncSelect(text));
    ASSERT_EQ(1, queue.WaitForMessageReport(kWaitMs));
    ASSERT_EQ(1, queue.GetLastReportedMessage(&reported));
    EXPECT_EQ("second", BodyOf(reported));
    EXPECT_EQ(1, queue.GetLastInfoReplaced());
    ASSERT_EQ(1, queue.RemoveApplicableMessageFromQueue(text));

    EXPECT_TRUE(TakeStored("in").empty());
    EXPECT_EQ(1, queue.CloseQueue());
    EXPECT_EQ(-1, queue.GetLastReportedMessage(&reported));
    EXPECT_EQ((std::vector<std::string>{"07 : 05 : 09 | \tCMSMQAsyncReceiveQueue:: NotifyMessageReceipt. "
                                        "m_pstLastMsgReceiveInformation replaced by a new report"}),
              LogLines());
}

TEST_F(ReceiveQueueTest, ClosingWithAPeekPendingEndsItWithoutAReport) {
    const std::string path = MakeQueue("empty");
    auto queue = std::make_unique<CMSMQAsyncReceiveQueue>(1526, 0);
    char text[256];
    int32_t purged = 0;
    ASSERT_EQ(1, queue->OpenQueue(path.c_str(), text, 0, &purged));
    ASSERT_EQ(1, queue->MSMQAsyncSelect(text));
    EXPECT_EQ(1, queue->CloseQueue());
    EXPECT_EQ(-1, queue->WaitForMessageReport(0));
    // A message arriving now finds no peek and no queue object to report to.
    queue.reset();
    PutMessage("empty", "late");
    EXPECT_EQ(1u, TakeStored("empty").size());
}

TEST_F(ReceiveQueueTest, DestroyingAnOpenQueueWithAPeekPendingClosesItAndEndsThePeek) {
    FaultyQueueManager& qm = UseFaulty();
    const std::string path = MakeQueue("empty");
    auto queue = std::make_unique<CMSMQAsyncReceiveQueue>(1526, 0);
    char text[256];
    int32_t purged = 0;
    ASSERT_EQ(1, queue->OpenQueue(path.c_str(), text, 0, &purged));
    ASSERT_EQ(1, queue->MSMQAsyncSelect(text));
    ASSERT_GT(qm.createCursorCalls.load(), 0);
    ASSERT_EQ(0, qm.closeCalls.load());
    queue.reset();
    EXPECT_EQ(1, qm.closeCalls.load()) << "the queue handle is closed once";
    EXPECT_EQ(qm.createCursorCalls.load(), qm.closeCursorCalls.load()) << "every cursor it made is closed";
    // The peek ended with the handle: a message arriving now is neither peeked nor taken.
    PutMessage("empty", "late", 7);
    const std::vector<StoredMessage> left = TakeStored("empty");
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ("late", left[0].strBody);
    EXPECT_EQ(7u, left[0].nAppSpecific);
    EXPECT_TRUE(LogLines().empty()) << "no report of a message is logged";
    EXPECT_EQ(Chain{}, TakeChain()) << "nor a failure";
}

TEST_F(ReceiveQueueTest, FailuresOfThePeekAndTheRemovalGoToTheLog) {
    FaultyQueueManager& qm = UseFaulty();
    const std::string path = MakeQueue("in");
    CMSMQAsyncReceiveQueue queue(1526, 0);
    char text[256];
    int32_t purged = 0;
    ASSERT_EQ(1, queue.OpenQueue(path.c_str(), text, 0, &purged));

    qm.failCreateCursor = kMqErrorInvalidHandle;
    EXPECT_EQ(-1, queue.MSMQAsyncSelect(text));
    EXPECT_STREQ("0xC00E0007L   An invalid handle passed to a function. (Cursor cannot be created for read operations)",
                 text);
    qm.failCreateCursor = 0;

    qm.failReceive = kMqErrorAccessDenied;
    EXPECT_EQ(-1, queue.MSMQAsyncSelect(text));
    EXPECT_STREQ("0xC00E0025L   Access is denied.(ReceiveMessage with call back failure)", text);
    qm.failReceive = kMqErrorIoTimeout;
    EXPECT_EQ(1, queue.MSMQAsyncSelect(text));
    qm.failReceive = kMqErrorIllegalCursorAction;
    EXPECT_EQ(1, queue.MSMQAsyncSelect(text));

    qm.failReceive = kMqErrorMessageAlreadyReceived;
    EXPECT_EQ(1, queue.RemoveApplicableMessageFromQueue(text));
    qm.failReceive = kMqErrorAccessDenied;
    EXPECT_EQ(-1, queue.RemoveApplicableMessageFromQueue(text));
    EXPECT_EQ(-1, queue.RemoveApplicableMessageFromQueue(nullptr));
    qm.failReceive = 0;

    const std::vector<std::string> lines = LogLines();
    const std::string t = "07 : 05 : 09 | \tCMSMQAsyncReceiveQueue:: ";
    ASSERT_EQ(7u, lines.size());
    EXPECT_EQ(t + "MSMQAsyncSelect. Cursor cannot be created for read operations", lines[0]);
    EXPECT_EQ(t + "MSMQAsyncSelect.default 0xC00E0025L   Access is denied.(ReceiveMessage with call "
                  "back failure)",
              lines[1]);
    EXPECT_EQ(t + "MSMQAsyncSelect. MQ_ERROR_IO_TIMEOUT 0xC00E001BL   The MQReceiveMessage timeout has "
                  "expired.(ReceiveMessage with call back failure)",
              lines[2]);
    EXPECT_EQ(t + "MSMQAsyncSelect. MQ_ERROR_ILLEGAL_CURSOR_ACTION", lines[3]);
    EXPECT_EQ(t + "RemoveApplicableMessageFromQueue.MQ_ERROR_MESSAGE_ALREADY_RECEIVED. 0xC00E001DL  The "
                  "message was removed by some other process.",
              lines[4]);
    EXPECT_EQ(t + "RemoveApplicableMessageFromQueue. Error. 0xC00E0025L   Access is denied.", lines[5]);
    EXPECT_EQ(t + "RemoveApplicableMessageFromQueue pErrStr Null.", lines[6]);
}

TEST_F(ReceiveQueueTest, ReportWithoutNotificationIdentifierIsRefused) {
    CMSMQAsyncReceiveQueue queue(0, 0);
    MQMsgPropEx props(0, &queue);
    char text[256] = {};
    EXPECT_EQ(-1, queue.NotifyMessageReceipt(text, 0, 0, &props, kMqNullHandle));
    EXPECT_EQ((std::vector<std::string>{"07 : 05 : 09 | \tCMSMQAsyncReceiveQueue:: NotifyMessageReceipt. "
                                        "pErrString NULL m_nMsgIdForNotification = 0"}),
              LogLines());
}

TEST_F(ReceiveQueueTest, LogLineGoesToTheDatedFileAndIsLostWithoutTheFolder) {
    CMSMQAsyncReceiveQueue::WriteMSMQLog("hello");
    CMSMQAsyncReceiveQueue::WriteMSMQLog(std::string(600, 'x').c_str());
    std::string text;
    ASSERT_TRUE(PrivateFiles::ReadWholeFile(kLogFile, &text));
    const std::string first = "07 : 05 : 09 | \thello\n";
    ASSERT_EQ(first.size() + 511, text.size());  // a line holds at most 511 characters
    EXPECT_EQ(first, text.substr(0, first.size()));

    PrivateFiles::RemoveTree("DorAzev");
    CMSMQAsyncReceiveQueue::WriteMSMQLog("dropped");
    EXPECT_FALSE(PrivateFiles::IsFile(kLogFile));
}

TEST_F(ReceiveQueueTest, RegisteredReceiveQueueHandsEachMessageToTheCaller) {
    const std::string path = MakeQueue("in");
    CMSMQInfoManagerTS registry;
    ASSERT_EQ(0, registry.MapQKeyToQueueInfo(QueueInfo("1_RCV", path, MSMQQueueInfo::kOpenForReceive)));
    ASSERT_EQ(0, registry.OpenSpecificMSMQ("1_RCV"));
    ASSERT_EQ(0, registry.OpenSpecificMSMQ("1_RCV"));
    EXPECT_EQ((Chain{"CSpecificMSMQAsyncReceiveQueue::OpenMSMQueue: Queue alread open."}), TakeChain());
    CSpecificMSMQWrapper* wrapper = nullptr;
    ASSERT_EQ(0, registry.GetQueueInfoFromQKey("1_RCV", wrapper));
    ASSERT_NE(nullptr, wrapper);

    PutMessage("in", "hello", 9);
    PutMessage("in", "world", 10);
    MSMQMsgReceived first, second;
    ASSERT_EQ(0, wrapper->ReceiveMsgFromQueue(&first));
    ASSERT_EQ(0, wrapper->ReceiveMsgFromQueue(&second));
    EXPECT_EQ("hello", BodyOf(first));
    EXPECT_EQ(9u, first.m_nAppSpecific);
    EXPECT_EQ(3u, first.m_nPriority);
    EXPECT_EQ("world", BodyOf(second));
    EXPECT_LT(first.m_nMsgSequence, second.m_nMsgSequence);

    EXPECT_EQ(-1, wrapper->ReceiveMsgFromQueue(nullptr));
    EXPECT_EQ((Chain{"CSpecificMSMQAsyncReceiveQueue::ReceiveFromQueue: MsgReceived is null.",
                     "CSpecificMSMQWrapper::ReceiveMsgFromQueue: ReceiveFromQueue."}),
              TakeChain());
    std::string key;
    EXPECT_EQ(0, wrapper->GetQIdentifierStr(key));
    EXPECT_EQ("1_RCV", key);
    EXPECT_EQ(0, registry.CloseSpecificMSMQ("1_RCV"));
    EXPECT_EQ(1, registry.IsQAlreadyClosed(path.c_str()));
    EXPECT_TRUE(TakeChain().empty());
}

// Bodies beyond the 2,048 bytes of a receive's first buffer are taken with a buffer of their own
// size by every way that removes messages, so none of them blocks the queue.
TEST_F(ReceiveQueueTest, BodiesLargerThanTheFirstBufferAreTakenWhole) {
    const std::string path = MakeQueue("in");
    const std::string big(3000, 'b'), huge(100000, 'h');
    CMSMQAsyncReceiveQueue queue(1526, 0);
    char text[256];
    int32_t purged = 0;
    ASSERT_EQ(1, queue.OpenQueue(path.c_str(), text, 0, &purged));
    PutMessage("in", big, 1);
    PutMessage("in", "small", 2);
    PutMessage("in", huge, 3);
    MSMQMsgReceived received;
    for (const std::string& expected : {big, std::string("small"), huge}) {
        ASSERT_EQ(1, queue.ReceiveMessage(&received));
        EXPECT_EQ(expected.size(), received.m_nBodySize);
        EXPECT_EQ(expected, BodyOf(received));
    }
    // The purge of an open and the removal at the cursor.
    PutMessage("in", huge);
    ASSERT_EQ(1, queue.RemoveApplicableMessageFromQueue(text)) << text;
    EXPECT_TRUE(TakeStored("in").empty());
    EXPECT_EQ(1, queue.CloseQueue());
    PutMessage("in", huge);
    PutMessage("in", big);
    ASSERT_EQ(1, queue.OpenQueue(path.c_str(), text, 1, &purged)) << text;
    EXPECT_EQ(2, purged);
    EXPECT_EQ(1, queue.CloseQueue());
}

TEST_F(ReceiveQueueTest, APeekedBodyLargerThanTheFirstBufferIsReportedWhole) {
    const std::string path = MakeQueue("in");
    const std::string huge(100000, 'h');
    PutMessage("in", huge, 7);
    PutMessage("in", "small", 8);
    CMSMQAsyncReceiveQueue queue(1526, 0);
    char text[256];
    int32_t purged = 0;
    ASSERT_EQ(1, queue.OpenQueue(path.c_str(), text, 0, &purged));
    MSMQMsgReceived reported;
    for (const std::string& expected : {huge, std::string("small")}) {
        ASSERT_EQ(1, queue.MSMQAsyncSelect(text)) << text;
        ASSERT_EQ(1, queue.WaitForMessageReport(kWaitMs));
        ASSERT_EQ(1, queue.GetLastReportedMessage(&reported));
        EXPECT_EQ(expected, BodyOf(reported));
        ASSERT_EQ(1, queue.RemoveApplicableMessageFromQueue(text)) << text;
    }
    EXPECT_TRUE(TakeStored("in").empty());
    EXPECT_EQ(1, queue.CloseQueue());
}

TEST_F(ReceiveQueueTest, SendWrapperRefusesAReceive) {
    CSpecificMSMQWrapper wrapper(QueueInfo("1_SND", MakeQueue("out")));
    MSMQMsgReceived m;
    EXPECT_EQ(-1, wrapper.ReceiveMsgFromQueue(&m));
    EXPECT_EQ((Chain{"CSpecificMSMQWrapper::ReceiveMsgFromQueue: AsyncReceiveQueue is null.(dynamic_cast failed)"}),
              TakeChain());
}

TEST_F(ReceiveQueueTest, IssuedPacketFailureCarriesTheErrorText) {
    FaultyQueueManager& qm = UseFaulty();
    CSpecificMSMQAsyncReceiveQueue queue(QueueInfo("1_RCV", MakeQueue("in"), MSMQQueueInfo::kOpenForReceive));
    ASSERT_EQ(0, queue.OpenMSMQueue());
    qm.failReceive = kMqErrorAccessDenied;
    EXPECT_EQ(-1, queue.IssuePacket4NextMessage());
    EXPECT_EQ((Chain{"CSpecificMSMQAsyncReceiveQueue::IssuePacket4NextMessage: 0xC00E0025L   Access is "
                     "denied.(ReceiveMessage with call back failure)"}),
              TakeChain());
    qm.failReceive = 0;
    EXPECT_EQ(0, queue.CloseMSMQueue());
    EXPECT_EQ(-1, queue.CloseMSMQueue());
    EXPECT_EQ((Chain{"CSpecificMSMQAsyncReceiveQueue::CloseMSMQueue: Queue not open."}), TakeChain());
}

TEST_F(ReceiveQueueTest, SendAndReceiveWrapperRegistersInItsOwnFormAndReachesBothQueues) {
    const std::string path = MakeQueue("both");
    CMSMQInfoManagerTS registry;
    CSpecificSendRecMSMQWrapper* wrapper = nullptr;
    ASSERT_EQ(0, registry.MapQKeyToQueueInfo(QueueInfo("1_SR", path, MSMQQueueInfo::kOpenForSendNReceive),
                                             wrapper));
    ASSERT_NE(nullptr, wrapper);
    EXPECT_EQ(wrapper, registry.GetSpecificSendRecMSMQWrapper("1_SR"));
    // One key, one registration, whichever form.
    EXPECT_EQ(-1, registry.MapQKeyToQueueInfo(QueueInfo("1_SR", path)));
    EXPECT_EQ((Chain{"CMSMQInfoManagerTS::MapQKeyToQueueInfo: Queue info Already present."}), TakeChain());

    CSpecificSendRecMSMQWrapper* opened = nullptr;
    ASSERT_EQ(0, registry.OpenSpecificMSMQ("1_SR", opened));
    EXPECT_EQ(wrapper, opened);
    EXPECT_EQ(1, registry.IsQAlreadyOpened(path.c_str()));
    ASSERT_EQ(0, wrapper->SendMsgToQueue(Message("round trip")));

    CSpecificMSMQAsyncReceiveQueue* receive = wrapper->GetSpecificMSMQAsyncReceiveQueue();
    ASSERT_NE(nullptr, receive);
    MSMQMsgReceived m;
    ASSERT_EQ(0, receive->ReceiveFromQueue(&m));
    EXPECT_EQ("round trip", BodyOf(m));
    EXPECT_EQ(51u, m.m_nAppSpecific);
    EXPECT_EQ(0, wrapper->CloseMSMQueue());
    EXPECT_TRUE(TakeChain().empty());

    CSpecificSendRecMSMQWrapper wrongReason(QueueInfo("2_SR", path));
    EXPECT_EQ(-1, wrongReason.OpenMSMQueue());
    EXPECT_EQ((Chain{"CSpecificSendRecMSMQWrapper::InitializeDataMember: Q open resion not def.",
                     "CSpecificSendRecMSMQWrapper::CSpecificSendRecMSMQWrapper: InitializeDataMember.",
                     "CSpecificSendRecMSMQWrapper::OpenMSMQueue: Q open resion not def."}),
              TakeChain());
}

}  // namespace
}  // namespace queuing_test
