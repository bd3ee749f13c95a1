// The seven operations against a real store: properties, order, time-outs, cursors,
// asynchronous receive, access modes, outgoing queues and bad arguments.
#include "MqTestSupport.h"

#include <atomic>

#include "platform/AutoResetEvent.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

namespace mqtest {
namespace {

using keelway::platform::AutoResetEvent;
using keelway::platform::Clock;
using keelway::platform::Thread;

using QueueManagerTest = MqStoreTest;

TEST_F(QueueManagerTest, EveryPropertySurvivesTheRoundTrip) {
    auto format = MakeQueue("roundtrip");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    const std::string body("\x00\x01\xFFpayload\x00", 11);
    const std::u16string label = u"Etikett \u00E4\u20AC \U0001F600";
    SendProps props;
    props.Body(body)
        .Label(label)
        .UI4(PROPID_M_APPSPECIFIC, 0xDEADBEEF)
        .UI1(PROPID_M_PRIORITY, 6)
        .UI1(PROPID_M_DELIVERY, MQMSG_DELIVERY_RECOVERABLE)
        .UI4(PROPID_M_TIME_TO_REACH_QUEUE, 120)
        .UI4(PROPID_M_TIME_TO_BE_RECEIVED, 3600);
    ASSERT_MQ(kMqOk, m_pMq->MQSendMessage(sender, props.Get(), nullptr));
    for (MqResult status : props.Statuses()) EXPECT_MQ(kMqOk, status);
    ASSERT_MQ(kMqOk, Send(sender, "defaults only"));

    MqQueueHandle receiver = Open(format, MQ_RECEIVE_ACCESS);
    ReceiveProps first;
    ASSERT_MQ(kMqOk, m_pMq->MQReceiveMessage(receiver, 0, MQ_ACTION_RECEIVE, first.Get(), nullptr, nullptr,
                                              kMqNullHandle, nullptr));
    EXPECT_EQ(body, first.Body());
    EXPECT_EQ(CMqText::ToUtf8(label.data(), label.size()), first.Label());
    EXPECT_EQ(label.size() + 1, first.Value(PROPID_M_LABEL_LEN).ulVal);
    EXPECT_EQ(0xDEADBEEFu, first.Value(PROPID_M_APPSPECIFIC).ulVal);
    EXPECT_EQ(VT_UI1, first.Value(PROPID_M_PRIORITY).vt);
    EXPECT_EQ(6, first.Value(PROPID_M_PRIORITY).bVal);
    EXPECT_EQ(MQMSG_DELIVERY_RECOVERABLE, first.Value(PROPID_M_DELIVERY).bVal);
    EXPECT_EQ(120u, first.Value(PROPID_M_TIME_TO_REACH_QUEUE).ulVal);
    EXPECT_EQ(3600u, first.Value(PROPID_M_TIME_TO_BE_RECEIVED).ulVal);
    EXPECT_EQ(0u, first.Value(PROPID_M_RESP_QUEUE_LEN).ulVal);
    EXPECT_LE(static_cast<uint32_t>(Clock::SecondsSince1970() - 5), first.Value(PROPID_M_SENTTIME).ulVal);
    EXPECT_EQ(1u, first.Sequence());

    ReceiveProps second;
    ASSERT_MQ(kMqOk, m_pMq->MQReceiveMessage(receiver, 0, MQ_ACTION_RECEIVE, second.Get(), nullptr, nullptr,
                                              kMqNullHandle, nullptr));
    EXPECT_EQ("defaults only", second.Body());
    EXPECT_EQ("", second.Label());
    EXPECT_EQ(0u, second.Value(PROPID_M_APPSPECIFIC).ulVal);
    EXPECT_EQ(3, second.Value(PROPID_M_PRIORITY).bVal);
    EXPECT_EQ(MQMSG_DELIVERY_EXPRESS, second.Value(PROPID_M_DELIVERY).bVal);
    EXPECT_EQ(kMqInfinite, second.Value(PROPID_M_TIME_TO_BE_RECEIVED).ulVal);
    EXPECT_EQ(2u, second.Sequence());
}

TEST_F(QueueManagerTest, HigherPriorityFirstThenArrival) {
    auto format = MakeQueue("order");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    const std::pair<const char*, uint8_t> sent[] = {{"a3", 3}, {"b0", 0}, {"c7", 7}, {"d3", 3}, {"e7", 7}, {"f0", 0}};
    for (const auto& message : sent) ASSERT_MQ(kMqOk, Send(sender, message.first, message.second));
    MqQueueHandle receiver = Open(format, MQ_RECEIVE_ACCESS);
    std::vector<std::string> received;
    for (int i = 0; i < 6; ++i) received.push_back(ReceiveBody(receiver));
    EXPECT_EQ((std::vector<std::string>{"c7", "e7", "a3", "d3", "b0", "f0"}), received);
}

TEST_F(QueueManagerTest, EmptyQueueTimesOut) {
    MqQueueHandle receiver = Open(MakeQueue("empty"), MQ_RECEIVE_ACCESS);
    for (uint32_t timeout : {0u, 1u, 30u}) {
        ReceiveProps props;
        EXPECT_MQ(kMqErrorIoTimeout, m_pMq->MQReceiveMessage(receiver, timeout, MQ_ACTION_RECEIVE, props.Get(), nullptr,
                                                             nullptr, kMqNullHandle, nullptr));
        EXPECT_MQ(kMqErrorIoTimeout, m_pMq->MQReceiveMessage(receiver, timeout, MQ_ACTION_PEEK_CURRENT, props.Get(),
                                                             nullptr, nullptr, kMqNullHandle, nullptr));
    }
}

TEST_F(QueueManagerTest, InfiniteWaitEndsWhenAnotherThreadSends) {
    auto format = MakeQueue("wake");
    MqQueueHandle receiver = Open(format, MQ_RECEIVE_ACCESS);
    struct Context {
        QueueManagerTest* test;
        MqQueueHandle sender;
    } context{this, Open(format, MQ_SEND_ACCESS)};
    auto thread = Thread::Start(
        [](void* p) {
            auto* c = static_cast<Context*>(p);
            return static_cast<int>(c->test->Send(c->sender, "late"));
        },
        &context, Thread::kPriorityNormal);
    ASSERT_TRUE(thread);
    ReceiveProps props;
    ASSERT_MQ(kMqOk, m_pMq->MQReceiveMessage(receiver, kMqInfinite, MQ_ACTION_RECEIVE, props.Get(), nullptr, nullptr,
                                              kMqNullHandle, nullptr));
    EXPECT_EQ("late", props.Body());
    EXPECT_EQ(0, thread->Join());
}

TEST_F(QueueManagerTest, PeekDoesNotRemoveAndReceiveDoes) {
    auto format = MakeQueue("peek");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    ASSERT_MQ(kMqOk, Send(sender, "only"));
    MqQueueHandle receiver = Open(format, MQ_RECEIVE_ACCESS);
    MqResult result;
    EXPECT_EQ("only", ReceiveBody(receiver, &result, MQ_ACTION_PEEK_CURRENT));
    EXPECT_EQ("only", ReceiveBody(receiver, &result, MQ_ACTION_PEEK_CURRENT));
    EXPECT_EQ("only", ReceiveBody(receiver, &result, MQ_ACTION_RECEIVE));
    ReceiveBody(receiver, &result, MQ_ACTION_PEEK_CURRENT);
    EXPECT_MQ(kMqErrorIoTimeout, result);
    ReceiveBody(receiver, &result, MQ_ACTION_PEEK_NEXT);
    EXPECT_MQ(kMqErrorIllegalCursorAction, result) << "peek next needs a cursor";
}

TEST_F(QueueManagerTest, CursorPeeksCurrentPeeksNextAndReceivesAtItsPosition) {
    auto format = MakeQueue("cursor");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    for (const char* body : {"m1", "m2", "m3"}) ASSERT_MQ(kMqOk, Send(sender, body));
    MqQueueHandle receiver = Open(format, MQ_RECEIVE_ACCESS);
    MqCursorHandle cursor = kMqNullHandle;
    ASSERT_MQ(kMqOk, m_pMq->MQCreateCursor(receiver, &cursor));
    MqResult result;
    ReceiveBody(receiver, &result, MQ_ACTION_PEEK_NEXT, cursor);
    EXPECT_MQ(kMqErrorIllegalCursorAction, result) << "a new cursor has no current message";
    EXPECT_EQ("m1", ReceiveBody(receiver, &result, MQ_ACTION_PEEK_CURRENT, cursor));
    EXPECT_EQ("m1", ReceiveBody(receiver, &result, MQ_ACTION_PEEK_CURRENT, cursor));
    EXPECT_EQ("m2", ReceiveBody(receiver, &result, MQ_ACTION_PEEK_NEXT, cursor));
    EXPECT_EQ("m2", ReceiveBody(receiver, &result, MQ_ACTION_RECEIVE, cursor));
    // After a receive the cursor stands before the next message.
    EXPECT_EQ("m3", ReceiveBody(receiver, &result, MQ_ACTION_PEEK_CURRENT, cursor));
    ReceiveBody(receiver, &result, MQ_ACTION_PEEK_NEXT, cursor);
    EXPECT_MQ(kMqErrorIoTimeout, result);
    ASSERT_MQ(kMqOk, Send(sender, "m4"));
    EXPECT_EQ("m4", ReceiveBody(receiver, &result, MQ_ACTION_PEEK_NEXT, cursor));
    EXPECT_MQ(kMqOk, m_pMq->MQCloseCursor(cursor));
    EXPECT_MQ(kMqErrorInvalidHandle, m_pMq->MQCloseCursor(cursor));
    // m2 alone was removed.
    EXPECT_EQ("m1", ReceiveBody(receiver));
    EXPECT_EQ("m3", ReceiveBody(receiver));
    EXPECT_EQ("m4", ReceiveBody(receiver));
}

TEST_F(QueueManagerTest, CursorReportsAMessageTakenByAnotherReceiver) {
    auto format = MakeQueue("taken");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    for (const char* body : {"m1", "m2"}) ASSERT_MQ(kMqOk, Send(sender, body));
    MqQueueHandle receiver = Open(format, MQ_RECEIVE_ACCESS);
    MqQueueHandle other = Open(format, MQ_RECEIVE_ACCESS);
    MqCursorHandle cursor = kMqNullHandle;
    ASSERT_MQ(kMqOk, m_pMq->MQCreateCursor(receiver, &cursor));
    MqResult result;
    EXPECT_EQ("m1", ReceiveBody(receiver, &result, MQ_ACTION_PEEK_CURRENT, cursor));
    EXPECT_EQ("m1", ReceiveBody(other));
    ReceiveBody(receiver, &result, MQ_ACTION_PEEK_CURRENT, cursor);
    EXPECT_MQ(kMqErrorMessageAlreadyReceived, result);
    ReceiveBody(receiver, &result, MQ_ACTION_RECEIVE, cursor);
    EXPECT_MQ(kMqErrorMessageAlreadyReceived, result);
    EXPECT_EQ("m2", ReceiveBody(receiver, &result, MQ_ACTION_PEEK_NEXT, cursor));
    EXPECT_EQ("m2", ReceiveBody(receiver, &result, MQ_ACTION_RECEIVE, cursor));
}

struct Completion {
    AutoResetEvent done;
    std::atomic<int> calls{0};
    MqResult result = 0;
    uint32_t threadId = 0;
    MqQueueHandle queue = 0;
    uint32_t action = 0;
    MqCursorHandle cursor = 0;
    MqMessageProps* props = nullptr;
};

void OnCompletion(MqResult result, MqQueueHandle queue, uint32_t, uint32_t action, MqMessageProps* props,
                  void* overlapped, MqCursorHandle cursor) {
    auto* completion = static_cast<Completion*>(overlapped);
    completion->result = result;
    completion->threadId = Thread::CurrentThreadId();
    completion->queue = queue;
    completion->action = action;
    completion->cursor = cursor;
    completion->props = props;
    completion->calls++;
    completion->done.Set();
}

TEST_F(QueueManagerTest, AsynchronousPeekCompletesOnAQueueManagerThread) {
    auto format = MakeQueue("async");
    MqQueueHandle receiver = Open(format, MQ_RECEIVE_ACCESS);
    MqCursorHandle cursor = kMqNullHandle;
    ASSERT_MQ(kMqOk, m_pMq->MQCreateCursor(receiver, &cursor));
    ReceiveProps props;
    Completion completion;
    ASSERT_MQ(kMqInfoOperationPending,
              m_pMq->MQReceiveMessage(receiver, kMqInfinite, MQ_ACTION_PEEK_CURRENT, props.Get(), &completion,
                                      &OnCompletion, cursor, nullptr));
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    ASSERT_MQ(kMqOk, Send(sender, "async body"));
    ASSERT_EQ(AutoResetEvent::WaitResult::Signalled, completion.done.Wait(60000));
    EXPECT_MQ(kMqOk, completion.result);
    EXPECT_NE(Thread::CurrentThreadId(), completion.threadId);
    EXPECT_EQ(receiver, completion.queue);
    EXPECT_EQ(MQ_ACTION_PEEK_CURRENT, completion.action);
    EXPECT_EQ(cursor, completion.cursor);
    EXPECT_EQ(props.Get(), completion.props);
    EXPECT_EQ("async body", props.Body());
    // The peek left the message; a receive at the cursor removes it.
    MqResult result;
    EXPECT_EQ("async body", ReceiveBody(receiver, &result, MQ_ACTION_RECEIVE, cursor));
}

TEST_F(QueueManagerTest, AsynchronousCallAnswersCursorFaultsAtOnce) {
    auto format = MakeQueue("async-cursor");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    for (const char* body : {"m1", "m2"}) ASSERT_MQ(kMqOk, Send(sender, body));
    MqQueueHandle receiver = Open(format, MQ_RECEIVE_ACCESS);
    MqCursorHandle cursor = kMqNullHandle;
    ASSERT_MQ(kMqOk, m_pMq->MQCreateCursor(receiver, &cursor));
    ReceiveProps props;
    Completion completion;
    EXPECT_MQ(kMqErrorIllegalCursorAction, m_pMq->MQReceiveMessage(receiver, kMqInfinite, MQ_ACTION_PEEK_NEXT, props.Get(),
                                                                    &completion, &OnCompletion, cursor, nullptr));
    MqResult result;
    EXPECT_EQ("m1", ReceiveBody(receiver, &result, MQ_ACTION_PEEK_CURRENT, cursor));
    EXPECT_EQ("m1", ReceiveBody(receiver));  // taken past the cursor
    EXPECT_MQ(kMqErrorMessageAlreadyReceived,
              m_pMq->MQReceiveMessage(receiver, kMqInfinite, MQ_ACTION_PEEK_CURRENT, props.Get(), &completion,
                                      &OnCompletion, cursor, nullptr));
    ASSERT_MQ(kMqInfoOperationPending, m_pMq->MQReceiveMessage(receiver, kMqInfinite, MQ_ACTION_PEEK_NEXT, props.Get(),
                                                                &completion, &OnCompletion, cursor, nullptr));
    ASSERT_EQ(AutoResetEvent::WaitResult::Signalled, completion.done.Wait(60000));
    EXPECT_MQ(kMqOk, completion.result);
    EXPECT_EQ("m2", props.Body());
    EXPECT_EQ(1, completion.calls.load());
}

TEST_F(QueueManagerTest, ClosingTheQueueCancelsAPendingAsynchronousReceive) {
    MqQueueHandle receiver = Open(MakeQueue("cancel"), MQ_RECEIVE_ACCESS);
    ReceiveProps props;
    Completion completion;
    ASSERT_MQ(kMqInfoOperationPending, m_pMq->MQReceiveMessage(receiver, kMqInfinite, MQ_ACTION_RECEIVE, props.Get(),
                                                                &completion, &OnCompletion, kMqNullHandle, nullptr));
    ASSERT_MQ(kMqOk, m_pMq->MQCloseQueue(receiver));
    EXPECT_EQ(1, completion.calls.load()) << "close returns after the completion ran";
    EXPECT_MQ(kMqErrorOperationCancelled, completion.result);
}

TEST_F(QueueManagerTest, AsynchronousReceiveTimesOutThroughItsCallback) {
    MqQueueHandle receiver = Open(MakeQueue("async-timeout"), MQ_RECEIVE_ACCESS);
    ReceiveProps props;
    Completion completion;
    ASSERT_MQ(kMqInfoOperationPending, m_pMq->MQReceiveMessage(receiver, 10, MQ_ACTION_RECEIVE, props.Get(),
                                                                &completion, &OnCompletion, kMqNullHandle, nullptr));
    ASSERT_EQ(AutoResetEvent::WaitResult::Signalled, completion.done.Wait(60000));
    EXPECT_MQ(kMqErrorIoTimeout, completion.result);
}

TEST_F(QueueManagerTest, AccessModesAreEnforced) {
    auto format = MakeQueue("access");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    MqQueueHandle receiver = Open(format, MQ_RECEIVE_ACCESS);
    ReceiveProps props;
    EXPECT_MQ(kMqErrorAccessDenied, m_pMq->MQReceiveMessage(sender, 0, MQ_ACTION_RECEIVE, props.Get(), nullptr, nullptr,
                                                            kMqNullHandle, nullptr));
    EXPECT_MQ(kMqErrorAccessDenied, Send(receiver, "x"));
    MqCursorHandle cursor = kMqNullHandle;
    EXPECT_MQ(kMqErrorAccessDenied, m_pMq->MQCreateCursor(sender, &cursor));
    MqQueueHandle handle = kMqNullHandle;
    EXPECT_MQ(kMqErrorInvalidParameter, m_pMq->MQOpenQueue(format.c_str(), 3, MQ_DENY_NONE, &handle));
    EXPECT_MQ(kMqErrorInvalidParameter, m_pMq->MQOpenQueue(format.c_str(), MQ_SEND_ACCESS, 7, &handle));
}

TEST_F(QueueManagerTest, MissingQueueIsNotFoundAndNotCreated) {
    MqQueueHandle handle = 5;
    std::u16string format = W("DIRECT=OS:.\\private$\\nobody");
    for (uint32_t access : {MQ_SEND_ACCESS, MQ_RECEIVE_ACCESS}) {
        EXPECT_MQ(kMqErrorQueueNotFound, m_pMq->MQOpenQueue(format.c_str(), access, MQ_DENY_NONE, &handle));
    }
    EXPECT_EQ(5u, handle);
    std::vector<MqQueueListing> queues;
    ASSERT_MQ(kMqOk, m_pMq->ListQueues(queues));
    EXPECT_TRUE(queues.empty());
    EXPECT_MQ(kMqErrorQueueNotFound, m_pMq->DeleteQueue(".\\private$\\nobody"));
    EXPECT_MQ(kMqErrorQueueNotFound, m_pMq->PurgeQueue(".\\private$\\nobody"));
}

TEST_F(QueueManagerTest, QueueOnAnotherMachineLandsInItsOutgoingQueue) {
    MqQueueHandle tcp = Open(W("DIRECT=TCP:192.0.2.7\\private$\\Orders"), MQ_SEND_ACCESS);
    MqQueueHandle os = Open(W("DIRECT=OS:Far-Away\\private$\\Billing"), MQ_SEND_ACCESS);
    ASSERT_MQ(kMqOk, Send(tcp, "to tcp"));
    ASSERT_MQ(kMqOk, Send(tcp, "to tcp again"));
    ASSERT_MQ(kMqOk, Send(os, "to os"));
    MqQueueHandle handle = kMqNullHandle;
    std::u16string remote = W("DIRECT=OS:far-away\\private$\\Billing");
    EXPECT_MQ(kMqErrorRemoteMachineNotAvailable,
              m_pMq->MQOpenQueue(remote.c_str(), MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &handle));

    EXPECT_MQ(kMqErrorRemoteMachineNotAvailable, m_pMq->PurgeQueue("DIRECT=OS:elsewhere\\private$\\q"));
    EXPECT_MQ(kMqErrorRemoteMachineNotAvailable, m_pMq->CreateQueue("elsewhere\\private$\\q"));

    std::vector<MqQueueListing> queues;
    ASSERT_MQ(kMqOk, m_pMq->ListQueues(queues));
    ASSERT_EQ(2u, queues.size()) << "no outgoing queue for a machine nobody sent to";
    EXPECT_TRUE(queues[0].outgoing);
    EXPECT_EQ("192.0.2.7", queues[0].name);
    EXPECT_EQ(2u, queues[0].messageCount);
    EXPECT_EQ("far-away", queues[1].name);
    EXPECT_EQ(1u, queues[1].messageCount);

    // A transport drains the outgoing queue by its name.
    MqQueueHandle outgoing = kMqNullHandle;
    ASSERT_MQ(kMqOk, m_pMq->OpenQueueByName("OUTGOING=Far-Away", MQ_RECEIVE_ACCESS, &outgoing));
    EXPECT_EQ("to os", ReceiveBody(outgoing));
}

TEST_F(QueueManagerTest, ExpiredMessageIsNotDelivered) {
    auto format = MakeQueue("expiry");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    keelway::platform::LocalTime someDay;
    const int64_t start = 1900000000;
    Clock::SetFixed(someDay, start);
    SendProps shortLived;
    shortLived.Body("short").UI4(PROPID_M_TIME_TO_BE_RECEIVED, 60);
    ASSERT_MQ(kMqOk, m_pMq->MQSendMessage(sender, shortLived.Get(), nullptr));
    ASSERT_MQ(kMqOk, Send(sender, "lasting"));
    Clock::SetFixed(someDay, start + 61);
    MqQueueHandle receiver = Open(format, MQ_RECEIVE_ACCESS);
    MqResult result;
    EXPECT_EQ("lasting", ReceiveBody(receiver, &result));
    ReceiveBody(receiver, &result);
    EXPECT_MQ(kMqErrorIoTimeout, result);
    Clock::UseSystem();
}

TEST_F(QueueManagerTest, TooSmallBodyBufferLeavesTheMessageInTheQueue) {
    auto format = MakeQueue("small");
    ASSERT_MQ(kMqOk, Send(Open(format, MQ_SEND_ACCESS), "0123456789"));
    MqQueueHandle receiver = Open(format, MQ_RECEIVE_ACCESS);
    ReceiveProps tiny(4);
    EXPECT_MQ(kMqErrorBufferOverflow, m_pMq->MQReceiveMessage(receiver, 0, MQ_ACTION_RECEIVE, tiny.Get(), nullptr,
                                                              nullptr, kMqNullHandle, nullptr));
    EXPECT_EQ(10u, tiny.Value(PROPID_M_BODY_SIZE).ulVal);
    EXPECT_EQ("0123456789", ReceiveBody(receiver));
}

TEST_F(QueueManagerTest, BadSendPropertiesAreRefused) {
    MqQueueHandle sender = Open(MakeQueue("bad"), MQ_SEND_ACCESS);
    MqPropVariant wrongType{};
    wrongType.vt = VT_UI4;
    wrongType.ulVal = 3;
    MqPropVariant nullBody{};
    nullBody.vt = VT_VECTOR | VT_UI1;
    nullBody.caub.count = 10;
    MqPropVariant bigBody{};
    bigBody.vt = VT_VECTOR | VT_UI1;
    bigBody.caub.count = kMqMaxBodyBytes + 1;
    static uint8_t oneByte = 0;
    bigBody.caub.data = &oneByte;  // never read: the size alone is refused
    MqPropVariant nullLabel{};
    nullLabel.vt = VT_LPWSTR;
    struct Case {
        const char* what;
        MqPropId id;
        MqPropVariant value;
        MqResult expected;
    } cases[] = {
        {"priority as VT_UI4", PROPID_M_PRIORITY, wrongType, kMqErrorIllegalPropertyType},
        {"body without data", PROPID_M_BODY, nullBody, kMqErrorIllegalPropertyValue},
        {"body over 4 MB", PROPID_M_BODY, bigBody, kMqErrorMessageTooLarge},
        {"label null", PROPID_M_LABEL, nullLabel, kMqErrorIllegalPropertyValue},
        {"receive-only property", PROPID_M_MSGID, nullBody, kMqErrorProperty},
    };
    for (const Case& c : cases) {
        SendProps props;
        props.Raw(c.id, c.value);
        EXPECT_MQ(c.expected, m_pMq->MQSendMessage(sender, props.Get(), nullptr)) << c.what;
        EXPECT_MQ(c.expected, props.Statuses()[0]) << c.what;
    }
    SendProps priority;
    priority.Body("x").UI1(PROPID_M_PRIORITY, 8);
    EXPECT_MQ(kMqErrorIllegalPropertyValue, m_pMq->MQSendMessage(sender, priority.Get(), nullptr));
    SendProps delivery;
    delivery.Body("x").UI1(PROPID_M_DELIVERY, 2);
    EXPECT_MQ(kMqErrorIllegalPropertyValue, m_pMq->MQSendMessage(sender, delivery.Get(), nullptr));
    SendProps label;
    label.Body("x").Label(std::u16string(kMqMaxLabelChars + 1, u'L'));
    EXPECT_MQ(kMqErrorLabelTooLong, m_pMq->MQSendMessage(sender, label.Get(), nullptr));
    MqMessageProps broken{3, nullptr, nullptr, nullptr};
    EXPECT_MQ(kMqErrorInvalidParameter, m_pMq->MQSendMessage(sender, &broken, nullptr));
    EXPECT_MQ(kMqErrorInvalidParameter, m_pMq->MQSendMessage(sender, nullptr, nullptr));
    SendProps fine;
    fine.Body("x");
    int transaction = 0;
    EXPECT_MQ(kMqErrorTransactionUsage, m_pMq->MQSendMessage(sender, fine.Get(), &transaction));
}

TEST_F(QueueManagerTest, StaleAndForeignHandlesAreRefused) {
    auto format = MakeQueue("handles");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    MqQueueHandle receiver = Open(format, MQ_RECEIVE_ACCESS);
    MqCursorHandle cursor = kMqNullHandle;
    ASSERT_MQ(kMqOk, m_pMq->MQCreateCursor(receiver, &cursor));
    MqQueueHandle other = Open(format, MQ_RECEIVE_ACCESS);
    ReceiveProps props;
    EXPECT_MQ(kMqErrorInvalidHandle, m_pMq->MQReceiveMessage(other, 0, MQ_ACTION_PEEK_CURRENT, props.Get(), nullptr,
                                                             nullptr, cursor, nullptr))
        << "a cursor of another handle";
    EXPECT_MQ(kMqErrorInvalidHandle, Send(cursor, "x")) << "a cursor is no queue";
    EXPECT_MQ(kMqErrorInvalidHandle, Send(kMqNullHandle, "x"));
    EXPECT_MQ(kMqErrorInvalidHandle, Send(0x123456789ull, "x"));
    ASSERT_MQ(kMqOk, m_pMq->MQCloseQueue(sender));
    EXPECT_MQ(kMqErrorInvalidHandle, Send(sender, "x"));
    EXPECT_MQ(kMqErrorInvalidHandle, m_pMq->MQCloseQueue(sender));
    ASSERT_MQ(kMqOk, m_pMq->MQCloseQueue(receiver));
    EXPECT_MQ(kMqErrorInvalidHandle, m_pMq->MQReceiveMessage(receiver, 0, MQ_ACTION_RECEIVE, props.Get(), nullptr,
                                                             nullptr, kMqNullHandle, nullptr));
    EXPECT_MQ(kMqErrorInvalidHandle, m_pMq->MQCloseCursor(cursor)) << "closing the queue closed its cursors";
    EXPECT_MQ(kMqErrorInvalidParameter, m_pMq->MQCreateCursor(other, nullptr));
    EXPECT_MQ(kMqErrorInvalidParameter, m_pMq->MQOpenQueue(format.c_str(), MQ_SEND_ACCESS, MQ_DENY_NONE, nullptr));
    EXPECT_MQ(kMqErrorIllegalCursorAction, m_pMq->MQReceiveMessage(other, 0, 42, props.Get(), nullptr, nullptr,
                                                                   kMqNullHandle, nullptr));
    MqPropVariant wrong{};
    wrong.vt = VT_LPWSTR;
    MqPropId id = PROPID_M_PRIORITY;
    MqMessageProps typed{1, &id, &wrong, nullptr};
    EXPECT_MQ(kMqErrorIllegalPropertyType, m_pMq->MQReceiveMessage(other, 0, MQ_ACTION_RECEIVE, &typed, nullptr,
                                                                   nullptr, kMqNullHandle, nullptr));
}

TEST_F(QueueManagerTest, DeleteAndPurgeRemoveMessages) {
    auto format = MakeQueue("purge");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    for (int i = 0; i < 3; ++i) ASSERT_MQ(kMqOk, Send(sender, "x"));
    uint64_t removed = 0;
    EXPECT_MQ(kMqOk, m_pMq->PurgeQueue(".\\private$\\PURGE", &removed));
    EXPECT_EQ(3u, removed);
    EXPECT_MQ(kMqOk, m_pMq->DeleteQueue("DIRECT=OS:.\\private$\\purge"));
    // Found by the commit of the group: a recoverable send waits for it, later sends are refused.
    EXPECT_MQ(kMqErrorQueueDeleted, Send(sender, "lost", 3, MQMSG_DELIVERY_RECOVERABLE))
        << "a send into a deleted queue is no success";
    EXPECT_MQ(kMqErrorQueueDeleted, Send(sender, "lost too"));
    ASSERT_MQ(kMqOk, m_pMq->MQCloseQueue(sender));
    MqQueueHandle handle = kMqNullHandle;
    EXPECT_MQ(kMqErrorQueueNotFound, m_pMq->MQOpenQueue(format.c_str(), MQ_SEND_ACCESS, MQ_DENY_NONE, &handle));
}

TEST_F(QueueManagerTest, EveryNamedResultHasAText) {
    // The codes of MqTypes.h, each with the start of the text that tools print after it.
    const struct {
        MqResult code;
        const char* text;
    } cases[] = {
        {kMqOk, "0x00000000 success"},
        {kMqInfoOperationPending, "0x400E0006 operation pending"},
        {kMqErrorGeneric, "0xC00E0001 generic error"},
        {kMqErrorProperty, "0xC00E0002 a message property"},
        {kMqErrorQueueNotFound, "0xC00E0003 queue not found"},
        {kMqErrorInvalidParameter, "0xC00E0006 invalid parameter"},
        {kMqErrorInvalidHandle, "0xC00E0007 invalid handle"},
        {kMqErrorOperationCancelled, "0xC00E0008 operation cancelled"},
        {kMqErrorServiceNotAvailable, "0xC00E000B queue store not available"},
        {kMqErrorIllegalPathName, "0xC00E0014 illegal queue path name"},
        {kMqErrorIllegalPropertyValue, "0xC00E0018 illegal property value"},
        {kMqErrorIllegalPropertyType, "0xC00E0019 illegal property type"},
        {kMqErrorBufferOverflow, "0xC00E001A message body buffer too small"},
        {kMqErrorIoTimeout, "0xC00E001B time-out expired"},
        {kMqErrorIllegalCursorAction, "0xC00E001C illegal cursor action"},
        {kMqErrorMessageAlreadyReceived, "0xC00E001D message already received"},
        {kMqErrorIllegalFormatName, "0xC00E001E illegal format name"},
        {kMqErrorFormatNameBufferTooSmall, "0xC00E001F format name buffer too small"},
        {kMqErrorAccessDenied, "0xC00E0025 access denied"},
        {kMqErrorMessageTooLarge, "0xC00E0027 insufficient resources"},
        {kMqErrorTransactionUsage, "0xC00E0050 transactions are not supported"},
        {kMqErrorLabelTooLong, "0xC00E005D label too long"},
        {kMqErrorLabelBufferTooSmall, "0xC00E005E label buffer too small"},
        {kMqErrorQueueDeleted, "0xC00E005A queue deleted"},
        {kMqErrorRemoteMachineNotAvailable, "0xC00E0069 remote machine not available"},
        {kMqErrorUnsupportedOperation, "0xC00E006A operation not supported"},
        {MqCode(0xC00E00FFu), "0xC00E00FF unknown result"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(0u, CMqQueueManager::ResultText(c.code).rfind(c.text, 0)) << CMqQueueManager::ResultText(c.code);
    }
}

// A stand-in that fails chosen calls and forwards the rest, installed in place of the real one.
class FailingSends : public IQueueManager {
public:
    explicit FailingSends(IQueueManager& real) : m_real(real) {}
    MqResult MQPathNameToFormatName(const MqWChar* p, MqWChar* f, uint32_t* l) override {
        return m_real.MQPathNameToFormatName(p, f, l);
    }
    MqResult MQOpenQueue(const MqWChar* f, uint32_t a, uint32_t s, MqQueueHandle* q) override {
        return m_real.MQOpenQueue(f, a, s, q);
    }
    MqResult MQSendMessage(MqQueueHandle, MqMessageProps*, void*) override { return kMqErrorGeneric; }
    MqResult MQCloseQueue(MqQueueHandle q) override { return m_real.MQCloseQueue(q); }
    MqResult SettleSends(MqQueueHandle queue, bool wait, keelway::platform::AutoResetEvent* wake,
                         uint64_t* lost) override {
        return m_real.SettleSends(queue, wait, wake, lost);
    }
    MqResult MQCreateCursor(MqQueueHandle q, MqCursorHandle* c) override { return m_real.MQCreateCursor(q, c); }
    MqResult MQCloseCursor(MqCursorHandle c) override { return m_real.MQCloseCursor(c); }
    MqResult MQReceiveMessage(MqQueueHandle q, uint32_t t, uint32_t a, MqMessageProps* p, void* o, MqReceiveCallback cb,
                              MqCursorHandle c, void* tr) override {
        return m_real.MQReceiveMessage(q, t, a, p, o, cb, c, tr);
    }

private:
    IQueueManager& m_real;
};

TEST_F(QueueManagerTest, InstalledReplacementIsTheCurrentQueueManagerUntilRemoved) {
    FailingSends failing(*m_pMq);
    IQueueManager* previous = IQueueManager::Install(&failing);
    EXPECT_EQ(&IQueueManager::Default(), previous);
    EXPECT_EQ(&failing, &IQueueManager::Current());
    MqQueueHandle sender = kMqNullHandle;
    auto format = MakeQueue("faults");
    ASSERT_MQ(kMqOk, IQueueManager::Current().MQOpenQueue(format.c_str(), MQ_SEND_ACCESS, MQ_DENY_NONE, &sender));
    SendProps props;
    props.Body("x");
    EXPECT_MQ(kMqErrorGeneric, IQueueManager::Current().MQSendMessage(sender, props.Get(), nullptr));
    IQueueManager::Install(nullptr);
    EXPECT_EQ(&IQueueManager::Default(), &IQueueManager::Current());
}

}  // namespace
}  // namespace mqtest
