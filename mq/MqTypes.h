#pragma once
// Public types of the Keelway queue manager: result codes, wide text, handles, access modes,
// receive actions, message property identifiers, value type tags and message property sets.
// Every value equals the one of the same meaning in the platform's message queuing header (mq.h;
// the Windows tests compare them all), yet nothing here depends on any operating-system header.
#include <cstdint>

namespace keelway::mq {

// ---- Results -------------------------------------------------------------------------------
// 32-bit result codes; the high bit marks a failure (a negative value), 0 is success and a
// positive value with 0x400E.... is an informational result.
using MqResult = int32_t;

constexpr MqResult MqCode(uint32_t value) { return static_cast<MqResult>(value); }
constexpr bool MqFailed(MqResult result) { return result < 0; }
constexpr bool MqSucceeded(MqResult result) { return result >= 0; }

constexpr MqResult kMqOk = 0;
constexpr MqResult kMqInfoOperationPending = MqCode(0x400E0006u);  // asynchronous receive started

constexpr MqResult kMqErrorGeneric = MqCode(0xC00E0001u);
constexpr MqResult kMqErrorProperty = MqCode(0xC00E0002u);            // unknown or misplaced property id
constexpr MqResult kMqErrorQueueNotFound = MqCode(0xC00E0003u);
constexpr MqResult kMqErrorInvalidParameter = MqCode(0xC00E0006u);
constexpr MqResult kMqErrorInvalidHandle = MqCode(0xC00E0007u);
constexpr MqResult kMqErrorOperationCancelled = MqCode(0xC00E0008u);  // pending receive, queue closed
constexpr MqResult kMqErrorServiceNotAvailable = MqCode(0xC00E000Bu); // store cannot be used
constexpr MqResult kMqErrorIllegalPathName = MqCode(0xC00E0014u);
constexpr MqResult kMqErrorIllegalPropertyValue = MqCode(0xC00E0018u);
constexpr MqResult kMqErrorIllegalPropertyType = MqCode(0xC00E0019u);
constexpr MqResult kMqErrorBufferOverflow = MqCode(0xC00E001Au);      // body buffer too small
constexpr MqResult kMqErrorIoTimeout = MqCode(0xC00E001Bu);
constexpr MqResult kMqErrorIllegalCursorAction = MqCode(0xC00E001Cu);
constexpr MqResult kMqErrorMessageAlreadyReceived = MqCode(0xC00E001Du);
constexpr MqResult kMqErrorIllegalFormatName = MqCode(0xC00E001Eu);
constexpr MqResult kMqErrorFormatNameBufferTooSmall = MqCode(0xC00E001Fu);
constexpr MqResult kMqErrorAccessDenied = MqCode(0xC00E0025u);
constexpr MqResult kMqErrorInsufficientResources = MqCode(0xC00E0027u);  // the store's disk is full
// The platform's runtime has no code of its own for a body over its 4 MB limit: it answers that
// it lacks the resources.
constexpr MqResult kMqErrorMessageTooLarge = kMqErrorInsufficientResources;  // body over kMqMaxBodyBytes
constexpr MqResult kMqErrorTransactionUsage = MqCode(0xC00E0050u);    // only "no transaction"
constexpr MqResult kMqErrorLabelTooLong = MqCode(0xC00E005Du);
constexpr MqResult kMqErrorLabelBufferTooSmall = MqCode(0xC00E005Eu);
constexpr MqResult kMqErrorQueueDeleted = MqCode(0xC00E005Au);        // deleted while open
constexpr MqResult kMqErrorRemoteMachineNotAvailable = MqCode(0xC00E0069u);
constexpr MqResult kMqErrorUnsupportedOperation = MqCode(0xC00E006Au);  // peek, cursor on a remote queue

// ---- Limits --------------------------------------------------------------------------------
constexpr uint32_t kMqMaxBodyBytes = 4u * 1024u * 1024u;  // larger bodies: kMqErrorMessageTooLarge
constexpr uint32_t kMqMaxLabelChars = 250;                // longer labels: kMqErrorLabelTooLong
constexpr uint32_t kMqMaxQueueNameChars = 124;            // the part after "private$\"
constexpr uint32_t kMqMaxMachineNameChars = 255;
constexpr uint32_t kMqMaxFormatNameChars = 400;           // whole path or format name
constexpr uint32_t kMqMessageIdBytes = 20;                // bytes 16..19 hold the arrival sequence
constexpr uint32_t kMqInfinite = 0xFFFFFFFFu;             // receive time-out without limit

// ---- Text and handles ----------------------------------------------------------------------
// Wide text is UTF-16, zero-terminated.
using MqWChar = char16_t;

// Handles are opaque numbers, never pointers: a stale or made-up handle is detected and answered
// with kMqErrorInvalidHandle instead of being dereferenced. 0 is never a valid handle.
using MqQueueHandle = uint64_t;
using MqCursorHandle = uint64_t;
constexpr uint64_t kMqNullHandle = 0;

// ---- Open modes ----------------------------------------------------------------------------
constexpr uint32_t MQ_RECEIVE_ACCESS = 1;
constexpr uint32_t MQ_SEND_ACCESS = 2;
constexpr uint32_t MQ_DENY_NONE = 0;

// ---- Receive actions -----------------------------------------------------------------------
constexpr uint32_t MQ_ACTION_RECEIVE = 0x00000000u;
constexpr uint32_t MQ_ACTION_PEEK_CURRENT = 0x80000000u;
constexpr uint32_t MQ_ACTION_PEEK_NEXT = 0x80000001u;

// ---- Delivery ------------------------------------------------------------------------------
constexpr uint8_t MQMSG_DELIVERY_EXPRESS = 0;      // kept in the store, not synced at return
constexpr uint8_t MQMSG_DELIVERY_RECOVERABLE = 1;  // on disk when the send returns

// ---- Message property identifiers ----------------------------------------------------------
using MqPropId = uint32_t;
constexpr MqPropId PROPID_M_MSGID = 2;                // out: VT_VECTOR|VT_UI1, kMqMessageIdBytes
constexpr MqPropId PROPID_M_PRIORITY = 4;             // VT_UI1, 0..7 (send default 3)
constexpr MqPropId PROPID_M_DELIVERY = 5;             // VT_UI1, express or recoverable
constexpr MqPropId PROPID_M_APPSPECIFIC = 8;          // VT_UI4
constexpr MqPropId PROPID_M_BODY = 9;                 // VT_VECTOR|VT_UI1
constexpr MqPropId PROPID_M_BODY_SIZE = 10;           // out: VT_UI4, the stored body's size
constexpr MqPropId PROPID_M_LABEL = 11;               // VT_LPWSTR
constexpr MqPropId PROPID_M_LABEL_LEN = 12;           // in/out: VT_UI4, buffer chars / chars + 1
constexpr MqPropId PROPID_M_TIME_TO_REACH_QUEUE = 13; // VT_UI4, seconds (kMqInfinite: none)
constexpr MqPropId PROPID_M_TIME_TO_BE_RECEIVED = 14; // VT_UI4, seconds (kMqInfinite: none)
constexpr MqPropId PROPID_M_RESP_QUEUE = 15;          // VT_LPWSTR (always empty here)
constexpr MqPropId PROPID_M_RESP_QUEUE_LEN = 16;      // in/out: VT_UI4
constexpr MqPropId PROPID_M_ARRIVEDTIME = 32;         // out: VT_UI4, seconds since 1970
constexpr MqPropId PROPID_M_SENTTIME = 31;            // out: VT_UI4, seconds since 1970

// ---- Value type tags -----------------------------------------------------------------------
using MqVarType = uint16_t;
constexpr MqVarType VT_EMPTY = 0;
constexpr MqVarType VT_NULL = 1;       // receive: "fill in the type and value for me"
constexpr MqVarType VT_UI1 = 17;
constexpr MqVarType VT_UI4 = 19;
constexpr MqVarType VT_LPWSTR = 31;
constexpr MqVarType VT_VECTOR = 0x1000;

// A counted byte array: on send the bytes to store; on receive the caller's buffer and its
// capacity in count (the stored size comes back through PROPID_M_BODY_SIZE).
struct MqByteArray {
    uint32_t count;
    uint8_t* data;
};

// One property value with its type tag.
struct MqPropVariant {
    MqVarType vt;
    uint16_t reserved1;
    uint16_t reserved2;
    uint16_t reserved3;
    union {
        uint8_t bVal;         // VT_UI1
        uint32_t ulVal;       // VT_UI4
        MqWChar* pwszVal;     // VT_LPWSTR (zero-terminated; on receive the caller's buffer)
        MqByteArray caub;     // VT_VECTOR | VT_UI1
    };
};

// A message property set: count entries in three parallel arrays. aStatus may be null; when
// given, each entry gets the result for its property.
struct MqMessageProps {
    uint32_t cProp;
    MqPropId* aPropID;
    MqPropVariant* aPropVar;
    MqResult* aStatus;
};

class IQueueManager;

// Completion of an asynchronous receive, run on a thread of the queue manager. props is the set
// passed to MQReceiveMessage (filled when result is not a failure); overlapped is passed through.
using MqReceiveCallback = void (*)(MqResult result, MqQueueHandle queue, uint32_t timeoutMs,
                                   uint32_t action, MqMessageProps* props, void* overlapped,
                                   MqCursorHandle cursor);

}  // namespace keelway::mq
