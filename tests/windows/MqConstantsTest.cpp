// Every constant of the queue manager's types against mingw-w64's mq.h: result codes, limits,
// open modes, receive actions, delivery, property identifiers and value types. Ours are read
// before mq.h is included, since its macros carry the same names.
#include <gtest/gtest.h>

#include <cstdint>

#include "mq/MqTypes.h"

// ours, theirs: the same meaning on both sides.
#define KEELWAY_MQ_CONSTANTS(X)                                                            \
    X(kMqOk, MQ_OK)                                                                        \
    X(kMqInfoOperationPending, MQ_INFORMATION_OPERATION_PENDING)                           \
    X(kMqErrorGeneric, MQ_ERROR)                                                           \
    X(kMqErrorProperty, MQ_ERROR_PROPERTY)                                                 \
    X(kMqErrorQueueNotFound, MQ_ERROR_QUEUE_NOT_FOUND)                                     \
    X(kMqErrorInvalidParameter, MQ_ERROR_INVALID_PARAMETER)                                \
    X(kMqErrorInvalidHandle, MQ_ERROR_INVALID_HANDLE)                                      \
    X(kMqErrorOperationCancelled, MQ_ERROR_OPERATION_CANCELLED)                            \
    X(kMqErrorServiceNotAvailable, MQ_ERROR_SERVICE_NOT_AVAILABLE)                         \
    X(kMqErrorIllegalPathName, MQ_ERROR_ILLEGAL_QUEUE_PATHNAME)                            \
    X(kMqErrorIllegalPropertyValue, MQ_ERROR_ILLEGAL_PROPERTY_VALUE)                       \
    X(kMqErrorIllegalPropertyType, MQ_ERROR_ILLEGAL_PROPERTY_VT)                           \
    X(kMqErrorBufferOverflow, MQ_ERROR_BUFFER_OVERFLOW)                                    \
    X(kMqErrorIoTimeout, MQ_ERROR_IO_TIMEOUT)                                              \
    X(kMqErrorIllegalCursorAction, MQ_ERROR_ILLEGAL_CURSOR_ACTION)                         \
    X(kMqErrorMessageAlreadyReceived, MQ_ERROR_MESSAGE_ALREADY_RECEIVED)                   \
    X(kMqErrorIllegalFormatName, MQ_ERROR_ILLEGAL_FORMATNAME)                              \
    X(kMqErrorFormatNameBufferTooSmall, MQ_ERROR_FORMATNAME_BUFFER_TOO_SMALL)              \
    X(kMqErrorAccessDenied, MQ_ERROR_ACCESS_DENIED)                                        \
    X(kMqErrorInsufficientResources, MQ_ERROR_INSUFFICIENT_RESOURCES)                      \
    X(kMqErrorMessageTooLarge, MQ_ERROR_INSUFFICIENT_RESOURCES)                            \
    X(kMqErrorTransactionUsage, MQ_ERROR_TRANSACTION_USAGE)                                \
    X(kMqErrorLabelTooLong, MQ_ERROR_LABEL_TOO_LONG)                                       \
    X(kMqErrorLabelBufferTooSmall, MQ_ERROR_LABEL_BUFFER_TOO_SMALL)                        \
    X(kMqErrorQueueDeleted, MQ_ERROR_QUEUE_DELETED)                                        \
    X(kMqErrorRemoteMachineNotAvailable, MQ_ERROR_REMOTE_MACHINE_NOT_AVAILABLE)            \
    X(kMqErrorUnsupportedOperation, MQ_ERROR_UNSUPPORTED_OPERATION)                        \
    X(kMqMaxLabelChars, MQ_MAX_MSG_LABEL_LEN)                                              \
    X(kMqMessageIdBytes, PROPID_M_MSGID_SIZE)                                              \
    X(kMqInfinite, INFINITE)                                                               \
    X(MQ_RECEIVE_ACCESS, MQ_RECEIVE_ACCESS)                                                \
    X(MQ_SEND_ACCESS, MQ_SEND_ACCESS)                                                      \
    X(MQ_DENY_NONE, MQ_DENY_NONE)                                                          \
    X(MQ_ACTION_RECEIVE, MQ_ACTION_RECEIVE)                                                \
    X(MQ_ACTION_PEEK_CURRENT, MQ_ACTION_PEEK_CURRENT)                                      \
    X(MQ_ACTION_PEEK_NEXT, MQ_ACTION_PEEK_NEXT)                                            \
    X(MQMSG_DELIVERY_EXPRESS, MQMSG_DELIVERY_EXPRESS)                                      \
    X(MQMSG_DELIVERY_RECOVERABLE, MQMSG_DELIVERY_RECOVERABLE)                              \
    X(PROPID_M_MSGID, PROPID_M_MSGID)                                                      \
    X(PROPID_M_PRIORITY, PROPID_M_PRIORITY)                                                \
    X(PROPID_M_DELIVERY, PROPID_M_DELIVERY)                                                \
    X(PROPID_M_APPSPECIFIC, PROPID_M_APPSPECIFIC)                                          \
    X(PROPID_M_BODY, PROPID_M_BODY)                                                        \
    X(PROPID_M_BODY_SIZE, PROPID_M_BODY_SIZE)                                              \
    X(PROPID_M_LABEL, PROPID_M_LABEL)                                                      \
    X(PROPID_M_LABEL_LEN, PROPID_M_LABEL_LEN)                                              \
    X(PROPID_M_TIME_TO_REACH_QUEUE, PROPID_M_TIME_TO_REACH_QUEUE)                          \
    X(PROPID_M_TIME_TO_BE_RECEIVED, PROPID_M_TIME_TO_BE_RECEIVED)                          \
    X(PROPID_M_RESP_QUEUE, PROPID_M_RESP_QUEUE)                                            \
    X(PROPID_M_RESP_QUEUE_LEN, PROPID_M_RESP_QUEUE_LEN)                                    \
    X(PROPID_M_ARRIVEDTIME, PROPID_M_ARRIVEDTIME)                                          \
    X(PROPID_M_SENTTIME, PROPID_M_SENTTIME)                                                \
    X(VT_EMPTY, VT_EMPTY)                                                                  \
    X(VT_NULL, VT_NULL)                                                                    \
    X(VT_UI1, VT_UI1)                                                                      \
    X(VT_UI4, VT_UI4)                                                                      \
    X(VT_LPWSTR, VT_LPWSTR)                                                                \
    X(VT_VECTOR, VT_VECTOR)

namespace {
// Expands one table of name pairs twice, once on each side of the mq.h include, and compares the
// resulting arrays index by index. The first pass keeps bare numbers. The second, made when the
// header's macros exist, keeps the numbers together with both spellings for the failure text. The
// order of the two passes is fixed: after mq.h, an argument such as MQ_DENY_NONE would be replaced
// by its value before it is pasted behind keelway::mq::, and the line would no longer compile. A
// new row in the table reaches both arrays and the test without further changes.
#define KEELWAY_OURS(ours, theirs) static_cast<int64_t>(static_cast<uint32_t>(keelway::mq::ours)),
// The theirs argument is dropped in this expansion, so names like MQ_OK need not be declared yet.
// Going through uint32_t first keeps the bit pattern: kMqErrorBufferOverflow, 0xC00E001A in a
// signed result, becomes 3222143002 here, where widening it directly would give -1072824294.
const int64_t kOurs[] = {KEELWAY_MQ_CONSTANTS(KEELWAY_OURS)};
#undef KEELWAY_OURS
}  // namespace

#include <windows.h>
#include <objbase.h>
#include <mq.h>

namespace {

// An argument behind # is not macro-expanded, so #ours still yields the text "MQ_DENY_NONE"
// although mq.h has defined that name. The plain use of theirs in the cast does expand, to the
// header's value. The cast is the same as on our side, so signed and unsigned spellings of one
// pattern compare equal.
#define KEELWAY_THEIRS(ours, theirs) {#ours, #theirs, static_cast<int64_t>(static_cast<uint32_t>(theirs))},
// One row of the table as seen after mq.h. The member order must match the initializer that
// KEELWAY_THEIRS writes.
struct Theirs {
    // Needed beside the header's name because that one is not unique:
    // kMqErrorInsufficientResources and kMqErrorMessageTooLarge are both checked against
    // MQ_ERROR_INSUFFICIENT_RESOURCES.
    const char* ours;
    const char* name;
    // Wide enough for the whole uint32_t range, so kMqInfinite and the error codes stay positive.
    int64_t value;
};
// Row i comes from the same table line as kOurs[i]; nothing else ties the two arrays together.
const Theirs kTheirs[] = {KEELWAY_MQ_CONSTANTS(KEELWAY_THEIRS)};
#undef KEELWAY_THEIRS

// Compares values only. A constant of ours with another type but the same low 32 bits passes.
TEST(MqConstants, EveryValueIsTheOneOfMqH) {
    // The loop takes its bound from kOurs and indexes kTheirs with it, so unequal lengths would
    // read past the end. This stops such a build.
    static_assert(sizeof kOurs / sizeof kOurs[0] == sizeof kTheirs / sizeof kTheirs[0], "one table");
    for (size_t i = 0; i < sizeof kOurs / sizeof kOurs[0]; ++i) {
        // EXPECT rather than ASSERT lets the loop go on, so one run lists all the constants that
        // differ, each with both names.
        EXPECT_EQ(kOurs[i], kTheirs[i].value) << kTheirs[i].ours << " against " << kTheirs[i].name;
    }
}

}  // namespace
