#pragma once
#include "MqTypes.h"

namespace keelway::platform {
class AutoResetEvent;
}

namespace keelway::mq {

// The seven queue-manager operations that Keelway's lowest queue classes call. Every operation
// returns a result code (negative: failure) and never crashes on a null pointer, a stale handle
// or a value of the wrong type. All operations may be called from any thread.
//
// The real implementation is CMqQueueManager (durable SQLite store) on POSIX and
// CMqrtQueueManager (the platform's own runtime, mqrt.dll) on Windows. A test puts a
// fault-injecting implementation in its place with Install(), typically a class that derives
// from IQueueManager, forwards to Default() and fails chosen calls.
class IQueueManager {
public:
    virtual ~IQueueManager() = default;

    // Turns a path name "machine\private$\name" into its direct format name
    // "DIRECT=OS:machine\private$\name"; a direct format name ("DIRECT=OS:..." or
    // "DIRECT=TCP:address\private$\name") comes back unchanged. *formatNameLength holds the
    // buffer's capacity in wide characters on entry and the characters needed including the
    // terminating zero on return. Touches no file.
    // Failures: kMqErrorIllegalPathName, kMqErrorIllegalFormatName,
    // kMqErrorFormatNameBufferTooSmall, kMqErrorInvalidParameter.
    virtual MqResult MQPathNameToFormatName(const MqWChar* pathName, MqWChar* formatName,
                                            uint32_t* formatNameLength) = 0;

    // Opens a queue by direct format name for MQ_SEND_ACCESS or MQ_RECEIVE_ACCESS with share
    // mode MQ_DENY_NONE. A local queue must exist (else kMqErrorQueueNotFound); a queue on
    // another machine opens for sending only, into the local outgoing queue of that machine.
    // On success *queue holds a new handle; on failure it is left unchanged.
    virtual MqResult MQOpenQueue(const MqWChar* formatName, uint32_t access, uint32_t shareMode,
                                 MqQueueHandle* queue) = 0;

    // Stores one message. An express message is handed to the queue's group commit and may
    // not be committed yet when this returns (a receive of this process sees it; closing the
    // handle commits it); a recoverable message is committed and synced to disk by then.
    // transaction must be null (kMqErrorTransactionUsage otherwise). kMqErrorQueueDeleted
    // when the queue was found deleted after it was opened. When express messages of this
    // handle could not be committed, the next send returns their failure (once) and stores
    // nothing; the close returns it too when no send or SettleSends has.
    // Recognised properties: PROPID_M_BODY, PROPID_M_LABEL, PROPID_M_APPSPECIFIC,
    // PROPID_M_PRIORITY, PROPID_M_DELIVERY, PROPID_M_TIME_TO_REACH_QUEUE,
    // PROPID_M_TIME_TO_BE_RECEIVED. Per-property results go to aStatus when it is given.
    virtual MqResult MQSendMessage(MqQueueHandle queue, MqMessageProps* props,
                                   void* transaction) = 0;

    // Closes a handle; pending asynchronous receives on it complete with
    // kMqErrorOperationCancelled before this returns (unless called from their own callback).
    // A send handle's express messages are committed first; the handle is closed in any case,
    // and the result is their failure when any of them could not be committed since the last
    // SettleSends.
    virtual MqResult MQCloseQueue(MqQueueHandle queue) = 0;

    // Not one of the platform's operations: what became of the express messages sent through a
    // send handle, whose groups commit after MQSendMessage returned. When every one is settled
    // (committed or given up): *lost gets how many were given up since the last call, always the
    // last ones sent before the call (what is committed is always the first ones), and the
    // result is kMqOk when none was, else their failure (the next send does not return it
    // again). Otherwise: with wait, the call waits for that; without,
    // it returns kMqInfoOperationPending at once and sets wake (when given) once they are; a
    // later call replaces the event (null: none), so an event is no longer touched once a call
    // without it has returned.
    // The default suits a queue manager whose sends are final when they return: kMqOk, 0 lost.
    virtual MqResult SettleSends(MqQueueHandle queue, bool wait, platform::AutoResetEvent* wake, uint64_t* lost);

    // A cursor on a queue opened for receiving; it starts before the first message.
    virtual MqResult MQCreateCursor(MqQueueHandle queue, MqCursorHandle* cursor) = 0;
    virtual MqResult MQCloseCursor(MqCursorHandle cursor) = 0;

    // Receives (MQ_ACTION_RECEIVE) or peeks (MQ_ACTION_PEEK_CURRENT, MQ_ACTION_PEEK_NEXT) the
    // next message in order: higher priority first, then arrival. Waits up to timeoutMs
    // (kMqInfinite: no limit), then kMqErrorIoTimeout. With a cursor the action works at the
    // cursor; kMqErrorMessageAlreadyReceived when the cursor's message was taken by another
    // receiver, kMqErrorIllegalCursorAction for PEEK_NEXT on a cursor never positioned.
    // With a callback the call returns kMqInfoOperationPending at once and the callback runs on
    // a queue-manager thread with the outcome; props must stay valid until then.
    // transaction must be null.
    virtual MqResult MQReceiveMessage(MqQueueHandle queue, uint32_t timeoutMs, uint32_t action,
                                      MqMessageProps* props, void* overlapped,
                                      MqReceiveCallback callback, MqCursorHandle cursor,
                                      void* transaction) = 0;

    // The queue manager in use: the one installed by a test, else Default().
    static IQueueManager& Current();
    // The process-wide real queue manager of the platform (CreatePlatformQueueManager).
    static IQueueManager& Default();
    // Installs a replacement (not owned) and returns the previous one; null puts the real one
    // back. REQUIRES: no queue call in progress and the replacement outlives its installation.
    static IQueueManager* Install(IQueueManager* replacement);
    // Destroys the real queue manager, for a library that is being unloaded once every queue
    // it opened is closed. A later Default() creates a new one.
    static void ReleaseDefault();
};

}  // namespace keelway::mq
