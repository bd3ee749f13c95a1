// The queue manager over the platform's runtime: its types converted to the runtime's and back,
// the refusals it makes itself, and a missing runtime. Run by wine-run.sh with the stand-in
// mqrt.dll reached by the test route (MqrtWithRuntime) and without it (MqrtWithoutRuntime).
#include <gtest/gtest.h>

#include <string>

#include "platform/AutoResetEvent.h"

#include "mq/win32/CMqrtQueueManager.h"

using namespace keelway::mq;

namespace {

// Drives CMqrtQueueManager through whole exchanges: a path name becomes a format name, the format
// name is opened for sending and for receiving, and the properties sent are compared with those
// peeked or received. Tests that open queues use a queue name of their own, so messages of one do
// not show up in another. The asynchronous test gets its outcome through g_completed, which
// OnReceived fills on another thread and the test reads only after the event is signalled. The
// fixture demands a runtime and the last test demands its absence, so the two suites need separate
// runs. Wide copies byte by byte, which suits the ASCII texts used here.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class MqrtWithRuntime : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a run without the runtime
    // fails here with one clear cause.
    void SetUp() override { ASSERT_TRUE(m_manager.RuntimeAvailable()); }

    // Both steps use EXPECT because ASSERT returns without a value and cannot stand in a function
    // that returns a handle. After a failure the test goes on with whatever handle came back, and
    // its later calls report errors too.
    MqQueueHandle Open(const std::string& path, uint32_t access) {
        MqWChar format[300] = {};
        // In and out: the room in format on the way in, counted in characters and not bytes, and
        // the length used on the way out.
        uint32_t length = 300;
        EXPECT_EQ(m_manager.MQPathNameToFormatName(Wide(path).c_str(), format, &length), kMqOk);
        MqQueueHandle queue = kMqNullHandle;
        EXPECT_EQ(m_manager.MQOpenQueue(format, access, MQ_DENY_NONE, &queue), kMqOk);
        EXPECT_NE(queue, kMqNullHandle);
        return queue;
    }

    // googletest builds a new fixture for each test, so each one starts with its own manager.
    CMqrtQueueManager m_manager;
};

TEST_F(MqrtWithRuntime, PathNameTurnsIntoADirectFormatNameAndTooSmallABufferGetsTheLengthNeeded) {
    const std::u16string path = Wide(".\\private$\\mqrt_names");
    const std::u16string expected = Wide("DIRECT=OS:.\\private$\\mqrt_names");
    MqWChar format[64] = {};
    uint32_t length = 64;
    ASSERT_EQ(m_manager.MQPathNameToFormatName(path.c_str(), format, &length), kMqOk);
    EXPECT_EQ(std::u16string(format), expected);
    // The length includes the terminator: 10 characters of "DIRECT=OS:" and 21 of path make 31, so
    // 32 is reported.
    EXPECT_EQ(length, expected.size() + 1);

    // Five characters cannot hold the name. The call must fail and still replace 5 with 32, so
    // that a caller can allocate and ask again.
    uint32_t small = 5;
    EXPECT_EQ(m_manager.MQPathNameToFormatName(path.c_str(), format, &small), kMqErrorFormatNameBufferTooSmall);
    EXPECT_EQ(small, expected.size() + 1);
    EXPECT_EQ(m_manager.MQPathNameToFormatName(path.c_str(), format, nullptr), kMqErrorInvalidParameter);

    // Path names only: a format name is no path name, as the runtime documents.
    for (const char* formatName : {"DIRECT=OS:.\\private$\\mqrt_names", "DIRECT=TCP:127.0.0.1\\private$\\q"}) {
        // Declared inside the loop because the call may overwrite it; each name starts with the
        // full room.
        uint32_t room = 64;
        EXPECT_EQ(m_manager.MQPathNameToFormatName(Wide(formatName).c_str(), format, &room), kMqErrorIllegalPathName)
            << formatName;
    }
}

// One message goes through its whole life: sent, peeked with a cursor, found to be the only one,
// then received, after which the queue is empty.
TEST_F(MqrtWithRuntime, SentPropertiesComeBackThroughAPeekWithTheirTypesFilledIn) {
    const MqQueueHandle sender = Open(".\\private$\\mqrt_props", MQ_SEND_ACCESS);
    const MqQueueHandle receiver = Open(".\\private$\\mqrt_props", MQ_RECEIVE_ACCESS);

    // The zero byte in the middle shows that the body travels by its count and is not cut as text.
    uint8_t body[] = {'b', 'o', 'd', 'y', 0, 1};
    std::u16string label = Wide("ZAZ_KEELWAY_LIFELINE");
    // Identifiers, values and statuses are parallel arrays: index i means the same property in all
    // of them.
    MqPropId ids[] = {PROPID_M_BODY, PROPID_M_LABEL, PROPID_M_APPSPECIFIC, PROPID_M_PRIORITY, PROPID_M_DELIVERY};
    MqPropVariant values[5] = {};
    values[0].vt = VT_VECTOR | VT_UI1;
    values[0].caub = {sizeof body, body};
    values[1].vt = VT_LPWSTR;
    values[1].pwszVal = label.data();
    values[2].vt = VT_UI4;
    values[2].ulVal = 51;
    values[3].vt = VT_UI1;
    values[3].bVal = 3;
    values[4].vt = VT_UI1;
    values[4].bVal = MQMSG_DELIVERY_EXPRESS;
    // Preset to a value that is not kMqOk, so the check after the send proves that each status was
    // written.
    MqResult statuses[5] = {-1, -1, -1, -1, -1};
    MqMessageProps sent{5, ids, values, statuses};
    ASSERT_EQ(m_manager.MQSendMessage(sender, &sent, nullptr), kMqOk);
    for (MqResult status : statuses) EXPECT_EQ(status, kMqOk);  // written back from the runtime's set

    MqCursorHandle cursor = kMqNullHandle;
    ASSERT_EQ(m_manager.MQCreateCursor(receiver, &cursor), kMqOk);
    uint8_t read[32] = {};
    MqWChar readLabel[64] = {};
    uint8_t messageId[kMqMessageIdBytes] = {};
    MqPropId askIds[] = {PROPID_M_BODY,       PROPID_M_BODY_SIZE, PROPID_M_LABEL, PROPID_M_LABEL_LEN,
                         PROPID_M_APPSPECIFIC, PROPID_M_PRIORITY,  PROPID_M_DELIVERY, PROPID_M_MSGID};
    MqPropVariant ask[8] = {};
    ask[0].vt = VT_VECTOR | VT_UI1;
    ask[0].caub = {sizeof read, read};
    // VT_NULL leaves the type to the receiving side, which fills in both type and value. That
    // works for the fixed-size properties; body, label and message identifier need buffers and
    // name their types.
    ask[1].vt = VT_NULL;
    ask[2].vt = VT_LPWSTR;
    ask[2].pwszVal = readLabel;
    ask[3].vt = VT_UI4;
    // The label length is in and out as well: 64 is the room in readLabel, and 21 comes back for
    // the 20 characters of the label and its terminator.
    ask[3].ulVal = 64;
    ask[4].vt = VT_NULL;
    ask[5].vt = VT_NULL;
    ask[6].vt = VT_NULL;
    ask[7].vt = VT_VECTOR | VT_UI1;
    ask[7].caub = {sizeof messageId, messageId};
    MqMessageProps peeked{8, askIds, ask, nullptr};
    // With a timeout of 0 the peek answers at once. The message is there already because the send
    // above has returned.
    ASSERT_EQ(m_manager.MQReceiveMessage(receiver, 0, MQ_ACTION_PEEK_CURRENT, &peeked, nullptr, nullptr, cursor,
                                         nullptr),
              kMqOk);
    EXPECT_EQ(ask[1].vt, VT_UI4);
    ASSERT_EQ(ask[1].ulVal, sizeof body);
    // The explicit length 6 is needed on the expected side; built from the literal alone, the
    // string would end at the zero after "body".
    EXPECT_EQ(std::string(reinterpret_cast<char*>(read), sizeof body), std::string("body\0\1", 6));
    EXPECT_EQ(std::u16string(readLabel), label);
    EXPECT_EQ(ask[3].ulVal, label.size() + 1);
    EXPECT_EQ(ask[4].vt, VT_UI4);
    EXPECT_EQ(ask[4].ulVal, 51u);
    EXPECT_EQ(ask[5].vt, VT_UI1);
    EXPECT_EQ(ask[5].bVal, 3);
    EXPECT_EQ(ask[6].vt, VT_UI1);
    EXPECT_EQ(ask[6].bVal, MQMSG_DELIVERY_EXPRESS);

    // Only one message was sent, so stepping the cursor past it finds nothing, and the zero
    // timeout turns that into kMqErrorIoTimeout.
    EXPECT_EQ(m_manager.MQReceiveMessage(receiver, 0, MQ_ACTION_PEEK_NEXT, &peeked, nullptr, nullptr, cursor, nullptr),
              kMqErrorIoTimeout);
    EXPECT_EQ(m_manager.MQCloseCursor(cursor), kMqOk);
    // A receive without a property set takes the message away.
    EXPECT_EQ(m_manager.MQReceiveMessage(receiver, 0, MQ_ACTION_RECEIVE, nullptr, nullptr, nullptr, kMqNullHandle,
                                         nullptr),
              kMqOk);
    // Finding the queue empty now proves that the first receive removed the message, while its
    // success proved that the peek had left it there.
    EXPECT_EQ(m_manager.MQReceiveMessage(receiver, 0, MQ_ACTION_RECEIVE, nullptr, nullptr, nullptr, kMqNullHandle,
                                         nullptr),
              kMqErrorIoTimeout);
    EXPECT_EQ(m_manager.MQCloseQueue(sender), kMqOk);
    EXPECT_EQ(m_manager.MQCloseQueue(receiver), kMqOk);
}

// What the completion of an asynchronous receive saw, set on the runtime's thread.
struct Completed {
    // Hands the fields below from the completing thread to the test; they may be read only after a
    // successful wait.
    keelway::platform::AutoResetEvent done;
    MqResult result = 0;
    MqQueueHandle queue = kMqNullHandle;
    MqMessageProps* props = nullptr;
    void* overlapped = nullptr;
} g_completed;

void OnReceived(MqResult result, MqQueueHandle queue, uint32_t, uint32_t, MqMessageProps* props, void* overlapped,
                MqCursorHandle) {
    g_completed.result = result;
    g_completed.queue = queue;
    g_completed.props = props;
    g_completed.overlapped = overlapped;
    // Must stay last: once the event is set the test may read the other fields, so anything stored
    // later could be missed.
    g_completed.done.Set();
}

TEST_F(MqrtWithRuntime, AsynchronousReceiveCompletesWithOurSetFilledIn) {
    const MqQueueHandle sender = Open(".\\private$\\mqrt_async", MQ_SEND_ACCESS);
    const MqQueueHandle receiver = Open(".\\private$\\mqrt_async", MQ_RECEIVE_ACCESS);
    uint8_t body[] = {1, 2, 3};
    MqPropId ids[] = {PROPID_M_BODY, PROPID_M_APPSPECIFIC};
    MqPropVariant values[2] = {};
    values[0].vt = VT_VECTOR | VT_UI1;
    values[0].caub = {sizeof body, body};
    values[1].vt = VT_UI4;
    values[1].ulVal = 7;
    MqMessageProps sent{2, ids, values, nullptr};
    // Sending first means a message is waiting when the receive starts, so the infinite timeout
    // below does not hold up the test.
    ASSERT_EQ(m_manager.MQSendMessage(sender, &sent, nullptr), kMqOk);

    MqPropId askIds[] = {PROPID_M_BODY_SIZE, PROPID_M_APPSPECIFIC};
    MqPropVariant ask[2] = {};
    ask[0].vt = VT_NULL;
    ask[1].vt = VT_NULL;
    MqResult statuses[2] = {-1, -1};
    // The set, its arrays and the statuses live on this stack frame and are written at completion,
    // so the test has to wait before it looks at them or leaves.
    MqMessageProps asked{2, askIds, ask, statuses};
    // Passing a callback makes the receive asynchronous. Success is then kMqInfoOperationPending;
    // the real outcome arrives in OnReceived.
    ASSERT_EQ(m_manager.MQReceiveMessage(receiver, kMqInfinite, MQ_ACTION_RECEIVE, &asked, nullptr, &OnReceived,
                                         kMqNullHandle, nullptr),
              kMqInfoOperationPending);
    // The bound of 30 seconds turns a lost completion into a failure instead of a hang.
    ASSERT_EQ(g_completed.done.Wait(30000), keelway::platform::AutoResetEvent::WaitResult::Signalled);
    EXPECT_EQ(g_completed.result, kMqOk);
    EXPECT_EQ(g_completed.queue, receiver);
    EXPECT_EQ(g_completed.props, &asked);  // ours, not the runtime's converted set
    EXPECT_EQ(g_completed.overlapped, nullptr);
    EXPECT_EQ(ask[0].vt, VT_UI4);
    EXPECT_EQ(ask[0].ulVal, sizeof body);
    EXPECT_EQ(ask[1].ulVal, 7u);
    EXPECT_EQ(statuses[0], kMqOk);

    // A refused asynchronous receive completes nothing and says so at once.
    MqPropVariant wrong[1] = {};
    wrong[0].vt = 8;
    // The count of 1 limits the set to the first entry of askIds, matching the single value in
    // wrong.
    MqMessageProps refused{1, askIds, wrong, nullptr};
    EXPECT_EQ(m_manager.MQReceiveMessage(receiver, 0, MQ_ACTION_RECEIVE, &refused, nullptr, &OnReceived,
                                         kMqNullHandle, nullptr),
              kMqErrorIllegalPropertyType);
    EXPECT_EQ(m_manager.MQCloseQueue(sender), kMqOk);
    EXPECT_EQ(m_manager.MQCloseQueue(receiver), kMqOk);
}

TEST_F(MqrtWithRuntime, RefusalsOfItsOwnAndTheRuntimesResultsPassThrough) {
    const MqQueueHandle receiver = Open(".\\private$\\mqrt_refusals", MQ_RECEIVE_ACCESS);
    MqPropId ids[] = {PROPID_M_BODY};
    MqPropVariant values[1] = {};
    values[0].vt = 8;  // a text type the seven operations never carry
    MqMessageProps props{1, ids, values, nullptr};
    // Its content does not matter; a non-null transaction pointer is what gets refused.
    int transaction = 0;
    // The handle was opened for receiving only, yet the answer concerns the type: the property set
    // is checked before the runtime can object to the access. The send further down repeats this
    // with an acceptable type and gets the access error.
    EXPECT_EQ(m_manager.MQSendMessage(receiver, &props, nullptr), kMqErrorIllegalPropertyType);
    // The set is null as well, and the transaction still decides the result.
    EXPECT_EQ(m_manager.MQSendMessage(receiver, nullptr, &transaction), kMqErrorTransactionUsage);
    EXPECT_EQ(m_manager.MQReceiveMessage(receiver, 0, MQ_ACTION_RECEIVE, nullptr, nullptr, nullptr, kMqNullHandle,
                                         &transaction),
              kMqErrorTransactionUsage);
    EXPECT_EQ(m_manager.MQOpenQueue(Wide("DIRECT=OS:.\\private$\\x").c_str(), MQ_SEND_ACCESS, MQ_DENY_NONE, nullptr),
              kMqErrorInvalidParameter);
    EXPECT_EQ(m_manager.MQCreateCursor(receiver, nullptr), kMqErrorInvalidParameter);

    // The rest of the value is still zeroed, so this is an empty body of a type that can be
    // converted.
    values[0].vt = VT_VECTOR | VT_UI1;
    EXPECT_EQ(m_manager.MQSendMessage(receiver, &props, nullptr), kMqErrorAccessDenied);  // the runtime's answer

    // A property of a type the runtime carries, but not this property's: the runtime refuses it.
    const MqQueueHandle sender = Open(".\\private$\\mqrt_refusals", MQ_SEND_ACCESS);
    MqPropId priorityId[] = {PROPID_M_PRIORITY};
    MqPropVariant priority[1] = {};
    priority[0].vt = VT_UI4;
    priority[0].ulVal = 3;
    // Starts as kMqOk, the opposite of the usual preset, because here the refusal has to be seen
    // written back.
    MqResult status[1] = {kMqOk};
    MqMessageProps wrongType{1, priorityId, priority, status};
    EXPECT_EQ(m_manager.MQSendMessage(sender, &wrongType, nullptr), kMqErrorIllegalPropertyType);
    EXPECT_EQ(status[0], kMqErrorIllegalPropertyType);
    EXPECT_EQ(m_manager.MQCloseQueue(sender), kMqOk);
    EXPECT_EQ(m_manager.MQCloseQueue(receiver), kMqOk);
    // The second close of the same handle shows that the first one really ended it.
    EXPECT_EQ(m_manager.MQCloseQueue(receiver), kMqErrorInvalidHandle);
}

// The pattern for a body of unknown size: try with a fixed buffer, learn the size from the
// failure, grow the buffer and receive again.
TEST_F(MqrtWithRuntime, ABodyOverItsBufferIsReportedAsBufferOverflowWithItsSizeAndStaysInTheQueue) {
    const MqQueueHandle sender = Open(".\\private$\\mqrt_large", MQ_SEND_ACCESS);
    const MqQueueHandle receiver = Open(".\\private$\\mqrt_large", MQ_RECEIVE_ACCESS);
    std::string body(3000, 'x');
    MqPropId ids[] = {PROPID_M_BODY};
    MqPropVariant values[1] = {};
    values[0].vt = VT_VECTOR | VT_UI1;
    values[0].caub = {static_cast<uint32_t>(body.size()), reinterpret_cast<uint8_t*>(body.data())};
    MqMessageProps sent{1, ids, values, nullptr};
    ASSERT_EQ(m_manager.MQSendMessage(sender, &sent, nullptr), kMqOk);

    std::string read(2048, '\0');
    // Asking for the size beside the body is what makes the retry possible; the failed call must
    // still fill it in, here with 3000 against a buffer of 2048.
    MqPropId askIds[] = {PROPID_M_BODY, PROPID_M_BODY_SIZE};
    MqPropVariant ask[2] = {};
    ask[0].vt = VT_VECTOR | VT_UI1;
    ask[0].caub = {static_cast<uint32_t>(read.size()), reinterpret_cast<uint8_t*>(read.data())};
    ask[1].vt = VT_NULL;
    MqMessageProps asked{2, askIds, ask, nullptr};
    EXPECT_EQ(m_manager.MQReceiveMessage(receiver, 0, MQ_ACTION_RECEIVE, &asked, nullptr, nullptr, kMqNullHandle,
                                         nullptr),
              kMqErrorBufferOverflow);
    EXPECT_EQ(kMqErrorBufferOverflow, static_cast<MqResult>(0xC00E001Au));
    // ASSERT, because the value sizes the next buffer.
    ASSERT_EQ(ask[1].ulVal, body.size());
    read.assign(ask[1].ulVal, '\0');
    // Growing the string can move its storage, so both count and pointer have to be set again.
    ask[0].caub = {static_cast<uint32_t>(read.size()), reinterpret_cast<uint8_t*>(read.data())};
    // The first call replaced VT_NULL with the property's own type, so the request is put back to
    // its starting form.
    ask[1].vt = VT_NULL;
    EXPECT_EQ(m_manager.MQReceiveMessage(receiver, 0, MQ_ACTION_RECEIVE, &asked, nullptr, nullptr, kMqNullHandle,
                                         nullptr),
              kMqOk);
    // All 3000 bytes arrive on the second try, so the failed receive neither removed nor shortened
    // the message.
    EXPECT_EQ(read, body);

    // A buffer property asked as VT_NULL would have the runtime allocate it: refused before.
    ask[0].vt = VT_NULL;
    // The queue is empty by now, so a request that got as far as the queue would time out. The
    // type error shows that it was stopped earlier.
    EXPECT_EQ(m_manager.MQReceiveMessage(receiver, 0, MQ_ACTION_RECEIVE, &asked, nullptr, nullptr, kMqNullHandle,
                                         nullptr),
              kMqErrorIllegalPropertyType);
    EXPECT_EQ(m_manager.MQCloseQueue(sender), kMqOk);
    EXPECT_EQ(m_manager.MQCloseQueue(receiver), kMqOk);
}

TEST(MqrtWithoutRuntime, EveryOperationAnswersServiceNotAvailable) {
    // Construction has to succeed without the runtime; its absence shows only in the results of
    // the calls.
    CMqrtQueueManager manager;
    EXPECT_FALSE(manager.RuntimeAvailable());
    MqWChar format[64] = {};
    uint32_t length = 64;
    MqQueueHandle queue = kMqNullHandle;
    MqCursorHandle cursor = kMqNullHandle;
    const std::u16string path = Wide(".\\private$\\rec1");
    EXPECT_EQ(manager.MQPathNameToFormatName(path.c_str(), format, &length), kMqErrorServiceNotAvailable);
    // A path name is passed where a format name belongs, which makes no difference here since
    // nothing gets to parse it. The out handle must stay null.
    EXPECT_EQ(manager.MQOpenQueue(path.c_str(), MQ_SEND_ACCESS, MQ_DENY_NONE, &queue), kMqErrorServiceNotAvailable);
    EXPECT_EQ(queue, kMqNullHandle);
    // The handle 1 was never opened and the set is null, but the missing runtime is reported ahead
    // of either.
    EXPECT_EQ(manager.MQSendMessage(1, nullptr, nullptr), kMqErrorServiceNotAvailable);
    EXPECT_EQ(manager.MQCloseQueue(1), kMqErrorServiceNotAvailable);
    EXPECT_EQ(manager.MQCreateCursor(1, &cursor), kMqErrorServiceNotAvailable);
    EXPECT_EQ(manager.MQCloseCursor(1), kMqErrorServiceNotAvailable);
    EXPECT_EQ(manager.MQReceiveMessage(1, 0, MQ_ACTION_RECEIVE, nullptr, nullptr, nullptr, kMqNullHandle, nullptr),
              kMqErrorServiceNotAvailable);
}

}  // namespace
