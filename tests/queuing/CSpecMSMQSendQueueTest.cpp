// The send queue over the real queue manager: the message properties as the store keeps them,
// the format-name rule, the error texts of failed calls, and a close against a send in progress.
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/Thread.h"
#include "queuing/CMSMQSendQueue.h"
#include "queuing/CSpecMSMQSendQueue.h"
#include "queuing/CSpecificMSMQWrapper.h"
#include "QueuingTestSupport.h"

namespace queuing_test {
namespace {

using Chain = std::vector<std::string>;
using keelway::platform::Thread;

class SendQueueTest : public QueuingTest {
protected:
    // A send queue as the wrapper makes it, opened on a fresh queue.
    std::unique_ptr<CSpecMSMQSendQueue> OpenSendQueue(const std::string& name) {
        auto queue = std::make_unique<CSpecMSMQSendQueue>(QueueInfo("1_SND", MakeQueue(name)),
                                                          "ZAZ_KEELWAY_LIFELINE", 51);
        EXPECT_EQ(0, queue->OpenMSMQueue());
        return queue;
    }
};

TEST_F(SendQueueTest, PropertiesFollowTheMessageOrTheQueueDefaults) {
    struct Case {
        const char* name;
        void (*adjust)(QMessage&);
        const char* label;
        uint32_t appSpecific;
        uint32_t priority;
        uint32_t delivery;
        uint32_t timeToBeReceived;
        uint32_t timeToReachQueue;
    };
    constexpr uint32_t kNone = kMqInfinite;
    const Case cases[] = {
        {"defaults", [](QMessage&) {}, "ZAZ_KEELWAY_LIFELINE", 51, 3, MQMSG_DELIVERY_EXPRESS, kNone, kNone},
        {"own label", [](QMessage& m) { m.SetLabel("MY_LABEL"); }, "MY_LABEL", 51, 3, 0, kNone, kNone},
        {"app 7", [](QMessage& m) { m.m_nAppSpecific = 7; }, "ZAZ_KEELWAY_LIFELINE", 7, 3, 0, kNone, kNone},
        {"priority 9", [](QMessage& m) { m.m_nPriority = 9; }, "ZAZ_KEELWAY_LIFELINE", 51, 3, 0, kNone, kNone},
        {"priority -1", [](QMessage& m) { m.m_nPriority = -1; }, "ZAZ_KEELWAY_LIFELINE", 51, 3, 0, kNone, kNone},
        {"priority 0", [](QMessage& m) { m.m_nPriority = 0; }, "ZAZ_KEELWAY_LIFELINE", 51, 0, 0, kNone, kNone},
        {"priority 7", [](QMessage& m) { m.m_nPriority = 7; }, "ZAZ_KEELWAY_LIFELINE", 51, 7, 0, kNone, kNone},
        {"delivery 1", [](QMessage& m) { m.m_nDelivery = 1; }, "ZAZ_KEELWAY_LIFELINE", 51, 3,
         MQMSG_DELIVERY_RECOVERABLE, kNone, kNone},
        {"delivery 2", [](QMessage& m) { m.m_nDelivery = 2; }, "ZAZ_KEELWAY_LIFELINE", 51, 3, 0, kNone, kNone},
        {"delivery -1", [](QMessage& m) { m.m_nDelivery = -1; }, "ZAZ_KEELWAY_LIFELINE", 51, 3, 0, kNone, kNone},
        {"limits 60", [](QMessage& m) { m.m_nTimeToBeReceived = 60; m.m_nTimeToReachQueue = 60; },
         "ZAZ_KEELWAY_LIFELINE", 51, 3, 0, 60, 60},
        {"limits below 0", [](QMessage& m) { m.m_nTimeToBeReceived = -5; m.m_nTimeToReachQueue = -1; },
         "ZAZ_KEELWAY_LIFELINE", 51, 3, 0, kNone, kNone},
    };
    std::unique_ptr<CSpecMSMQSendQueue> queue = OpenSendQueue("props");
    for (const Case& c : cases) {
        QMessage m = Message(std::string("body of ") + c.name);
        c.adjust(m);
        ASSERT_EQ(0, queue->SendMsgToQ(m)) << c.name;
    }
    const std::vector<StoredMessage> stored = TakeStored("props");
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), stored.size());
    // The store gives higher priorities first; match by body instead.
    for (const Case& c : cases) {
        const std::string body = std::string("body of ") + c.name;
        auto it = std::find_if(stored.begin(), stored.end(),
                               [&](const StoredMessage& s) { return s.strBody == body; });
        ASSERT_NE(stored.end(), it) << c.name;
        EXPECT_EQ(c.label, it->strLabel) << c.name;
        EXPECT_EQ(c.appSpecific, it->nAppSpecific) << c.name;
        EXPECT_EQ(c.priority, it->nPriority) << c.name;
        EXPECT_EQ(c.delivery, it->nDelivery) << c.name;
        EXPECT_EQ(c.timeToBeReceived, it->nTimeToBeReceived) << c.name;
        EXPECT_EQ(c.timeToReachQueue, it->nTimeToReachQueue) << c.name;
    }
    EXPECT_TRUE(TakeChain().empty());
}

TEST_F(SendQueueTest, BinaryPayloadIsStoredByteForByte) {
    std::unique_ptr<CSpecMSMQSendQueue> queue = OpenSendQueue("binary");
    const std::string body("\0\x01\xff zero inside\0", 17);
    ASSERT_EQ(0, queue->SendMsgToQ(Message(body)));
    const std::vector<StoredMessage> stored = TakeStored("binary");
    ASSERT_EQ(1u, stored.size());
    EXPECT_EQ(body, stored[0].strBody);
}

TEST_F(SendQueueTest, FormatNameRuleConvertsOnlyWhatIsNotAlreadyAFormatName) {
    FaultyQueueManager& qm = UseFaulty();
    struct Case {
        const char* path;
        int conversions;
        const char* opened;
    };
    const Case cases[] = {
        {"DIRECT=OS:.\\private$\\fmt", 0, "DIRECT=OS:.\\private$\\fmt"},
        {"DIRECT=TCP:127.0.0.1\\private$\\fmt", 0, "DIRECT=TCP:127.0.0.1\\private$\\fmt"},
        {"PUBLIC=12345678-1234-1234-1234-123456789abc", 0, "PUBLIC=12345678-1234-1234-1234-123456789abc"},
        {"PRIVATE=12345678-1234-1234-1234-123456789abc\\00000001", 0,
         "PRIVATE=12345678-1234-1234-1234-123456789abc\\00000001"},
        {".\\private$\\fmt", 1, "DIRECT=OS:.\\private$\\fmt"},  // a path name is converted
    };
    MakeQueue("fmt");
    for (const Case& c : cases) {
        CMSMQSendQueue queue("ZAZ_KEELWAY_LIFELINE", 51);
        char text[256] = {};
        qm.pathNameCalls = 0;
        queue.OpenQueue(c.path, text);
        EXPECT_EQ(c.conversions, qm.pathNameCalls.load()) << c.path;
        EXPECT_EQ(c.opened, qm.LastOpenedFormatName()) << c.path;
    }
}

TEST_F(SendQueueTest, FailedCallsGiveTheTextOfTheirCode) {
    FaultyQueueManager& qm = UseFaulty();
    const std::string path = MakeQueue("texts");
    char text[256];

    CMSMQSendQueue missing("L", 51);
    EXPECT_EQ(-1, missing.OpenQueue("DIRECT=OS:.\\private$\\nosuchqueue", text));
    EXPECT_STREQ("0xC00E0003L The queue is not registered in the DS.", text);

    // The conversion's own code is not passed on (a path name, which is converted).
    qm.failPathName = kMqErrorIllegalPathName;
    CMSMQSendQueue unconverted("L", 51);
    EXPECT_EQ(-1, unconverted.OpenQueue(".\\private$\\texts", text));
    EXPECT_STREQ("UnKnown Error.", text);
    EXPECT_EQ(0, unconverted.IsQueueOpen());
    qm.failPathName = 0;

    CMSMQSendQueue queue("L", 51);
    ASSERT_EQ(1, queue.OpenQueue(path.c_str(), text));
    qm.failSend = kMqErrorTransactionUsage;
    EXPECT_EQ(-1, queue.SendMessage(Message("x"), text));
    EXPECT_STREQ("0xC00E0050L  Wrong transaction usage.", text);
    qm.failSend = 0;

    qm.failClose = kMqErrorInvalidHandle;
    EXPECT_EQ(-1, queue.CloseQueue());
    EXPECT_EQ(1, queue.IsQueueOpen());
    qm.failClose = 0;
    // The failed close cleared the application value; only an open gives it back.
    std::strcpy(text, "untouched");
    EXPECT_EQ(-1, queue.SendMessage(Message("x"), text));
    EXPECT_STREQ("untouched", text);
    EXPECT_EQ(1, queue.CloseQueue());
    EXPECT_EQ(-1, queue.CloseQueue());
}

TEST_F(SendQueueTest, SendOnAClosedQueueFailsWithoutAQueueCall) {
    FaultyQueueManager& qm = UseFaulty();
    CSpecMSMQSendQueue queue(QueueInfo("1_SND", MakeQueue("closed")), "ZAZ_KEELWAY_LIFELINE", 51);
    EXPECT_EQ(-1, queue.SendMsgToQ(Message("x")));
    EXPECT_EQ(-1, queue.CloseMSMQueue());
    EXPECT_EQ(0, qm.sendCalls.load());
    EXPECT_EQ(0, qm.closeCalls.load());
    EXPECT_EQ((Chain{"CSpecMSMQSendQueue::SendMsgToQ: Queue not open.",
                     "CSpecMSMQSendQueue::CloseMSMQueue: Queue not open."}),
              TakeChain());
}

// The record is "SendMessage." with no status; the cause goes on a line of its own, once an
// outage, with the code in hexadecimal and a text that is true for a send.
TEST_F(SendQueueTest, FailedSendIsLoggedAsSendMessageWithItsCauseOnceAnOutage) {
    FaultyQueueManager& qm = UseFaulty();
    std::unique_ptr<CSpecMSMQSendQueue> queue = OpenSendQueue("failing");
    const struct Case {
        MqResult code;
        const char* cause;
    } cases[] = {
        {kMqErrorServiceNotAvailable,
         "MQSendMessage failed with 0xC00E000B: The Message Queues service is not available."},
        {kMqErrorIoTimeout,
         "MQSendMessage failed with 0xC00E001B: The queue's lock was held by another process past its time-out."},
        {kMqErrorInsufficientResources,
         "MQSendMessage failed with 0xC00E0027: There are not enough resources to carry out the operation."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        qm.failSend = c.code;
        EXPECT_EQ(-1, queue->SendMsgToQ(Message("x")));
        EXPECT_EQ(-1, queue->SendMsgToQ(Message("y")));  // the same outage: no second cause line
        std::vector<ErrorLine> lines = TakeErrorLines();
        ASSERT_EQ(3u, lines.size());
        EXPECT_EQ(std::string("CSpecMSMQSendQueue::SendMsgToQ: ") + c.cause, lines[0].Short());
        for (size_t i = 1; i < 3; ++i) {
            EXPECT_EQ("CSpecMSMQSendQueue::SendMsgToQ: SendMessage.", lines[i].Short());
            EXPECT_EQ("", lines[i].strStatus);
        }
        EXPECT_EQ(c.code, queue->LastSendResult());
        qm.failSend = kMqOk;
        EXPECT_EQ(0, queue->SendMsgToQ(Message("ends the outage")));
    }
}

TEST_F(SendQueueTest, QueriesReturnTheQueueDescription) {
    const std::string path = MakeQueue("q");
    CSpecificMSMQWrapper wrapper(QueueInfo("12_SND", path));
    char szPath[257] = {};
    EXPECT_EQ(0, wrapper.GetQFullNamePath(szPath));
    EXPECT_EQ(path, szPath);
    std::string key;
    EXPECT_EQ(0, wrapper.GetQIdentifierStr(key));
    EXPECT_EQ("12_SND", key);
    MSMQQueueInfo info;
    EXPECT_EQ(0, wrapper.GetQConnectionInfo(info));
    EXPECT_STREQ("12_SND", info.m_szQKey);
    EXPECT_STREQ(path.c_str(), info.m_szQPath);
    EXPECT_EQ(MSMQQueueInfo::kOpenForSend, info.m_nQOpenReason);
    int32_t reason = 0;
    EXPECT_EQ(0, wrapper.GetQueueOpenedReason(reason));
    EXPECT_EQ(MSMQQueueInfo::kOpenForSend, reason);
}

TEST_F(SendQueueTest, DestroyingAWrapperClosesItsOpenQueue) {
    FaultyQueueManager& qm = UseFaulty();
    {
        CSpecificMSMQWrapper wrapper(QueueInfo("1_SND", MakeQueue("q")));
        ASSERT_EQ(0, wrapper.OpenMSMQueue());
        ASSERT_EQ(0, wrapper.SendMsgToQueue(Message("x")));
    }
    EXPECT_EQ(1, qm.closeCalls.load());
}

struct SendJob {
    CSpecificMSMQWrapper* pWrapper;
    int16_t nResult;
};

int SendOnThread(void* parameter) {
    auto* job = static_cast<SendJob*>(parameter);
    job->nResult = job->pWrapper->SendMsgToQueue(Message("in flight"));
    return 0;
}

int CloseOnThread(void* parameter) {
    auto* job = static_cast<SendJob*>(parameter);
    job->nResult = job->pWrapper->CloseMSMQueue();
    return 0;
}

TEST_F(SendQueueTest, CloseWaitsForTheSendInProgress) {
    FaultyQueueManager& qm = UseFaulty();
    CSpecificMSMQWrapper wrapper(QueueInfo("1_SND", MakeQueue("busy")));
    ASSERT_EQ(0, wrapper.OpenMSMQueue());

    qm.holdSend = true;
    SendJob send{&wrapper, -2};
    std::unique_ptr<Thread> sender = Thread::Start(&SendOnThread, &send, Thread::kPriorityNormal);
    ASSERT_NE(nullptr, sender);
    ASSERT_EQ(AutoResetEvent::WaitResult::Signalled, qm.sendReached.Wait(kWaitMs));

    SendJob close{&wrapper, -2};
    std::unique_ptr<Thread> closer = Thread::Start(&CloseOnThread, &close, Thread::kPriorityNormal);
    ASSERT_NE(nullptr, closer);
    // While the send is held, the close must not reach the queue manager. Without the queue
    // lock it gets there at once; the bounded wait only gives it the chance.
    EXPECT_EQ(AutoResetEvent::WaitResult::TimedOut, qm.closeEntered.Wait(200));
    qm.holdSend = false;
    qm.sendRelease.Set();
    sender->Join();
    closer->Join();

    EXPECT_EQ(0, send.nResult);
    EXPECT_EQ(0, close.nResult);
    EXPECT_EQ(0, qm.closesDuringSend.load());
    EXPECT_EQ(1u, TakeStored("busy").size());
}

}  // namespace
}  // namespace queuing_test
