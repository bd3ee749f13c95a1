#pragma once
#include <cstdint>
#include <memory>

#include "mq/MqTypes.h"
#include "platform/AutoResetEvent.h"
#include "platform/CriticalSection.h"
#include "queuing/CMSMQInterface.h"
#include "queuing/MSMQMsgReceived.h"

struct MQMsgPropEx;

// The read side of one queue: opens it for receiving (emptying it on request), peeks
// asynchronously through a cursor, records what the completion reports, removes that message,
// and receives single messages. Writes its own diagnostic log, <cwd>/DorAzev/YYYYMMDDMSMQLog.txt.
// Results: 1 success, -1 failure.
class CMSMQAsyncReceiveQueue : public CMSMQInterface {
public:
    CMSMQAsyncReceiveQueue(uint32_t nMsgIdForNotification, uint32_t nAppSpecificIdentifier);
    ~CMSMQAsyncReceiveQueue() override;

    // Waits for a pending peek to complete or be cancelled before it frees the property sets.
    int32_t CloseQueue() override;
    // szErrorText: 256 bytes. With nPurgeFlag 1 every message is received and counted first.
    virtual int32_t OpenQueue(const char* szQPath, char* szErrorText, int32_t nPurgeFlag,
                              int32_t* pnPurgedCount);
    // Starts one asynchronous peek; its completion calls NotifyMessageReceipt.
    int32_t MSMQAsyncSelect(char* szErrorText);
    // Records the reported peek and takes over its set. Queue manager thread.
    int32_t NotifyMessageReceipt(char* szErrorText, uint32_t nTimeOut, uint32_t nAction,
                                 MQMsgPropEx* pstMQMsgPropEx, keelway::mq::MqCursorHandle hCursor);
    // Removes the message at the remove cursor (the one last reported).
    int32_t RemoveApplicableMessageFromQueue(char* szErrorText);
    // Removes the next message and fills pMsgReceived with it.
    int32_t ReceiveMessage(MSMQMsgReceived* pMsgReceived);

    // Waits until a peek has been reported, or the time-out (ms) passes: 1 reported, -1 not.
    int32_t WaitForMessageReport(uint32_t nTimeOutMs);
    // Copies the last reported message: 1, or -1 when none is reported.
    int32_t GetLastReportedMessage(MSMQMsgReceived* pMsgReceived);
    int32_t GetLastInfoReplaced();

    // Appends one line to the receive log: "HH : MM : SS | \t<text>\n".
    static void WriteMSMQLog(const char* szLineText);

private:
    static constexpr int kFittingRounds = 4;
    // One receive into pstProps (made when null); when the body does not fit, again with a set
    // as large as the reported body, which then replaces pstProps.
    keelway::mq::MqResult ReceiveFitting(uint32_t nTimeOutMs, uint32_t nAction, keelway::mq::MqCursorHandle hCursor,
                                         std::unique_ptr<MQMsgPropEx>& pstProps);
    static void ReceiveCallback(keelway::mq::MqResult nResult, keelway::mq::MqQueueHandle hQueue,
                                uint32_t nTimeOut, uint32_t nAction,
                                keelway::mq::MqMessageProps* pProps, void* pOverlapped,
                                keelway::mq::MqCursorHandle hCursor);
    static void WriteMSMQLogF(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
    // Frees the sets of the last report and of the peek in progress (unless bKeepPending and a
    // peek is still pending). REQUIRES: m_csReceiveState held.
    void ReleaseReceiveSets(bool bKeepPending);
    // The completion of a peek has done its work. Queue manager thread.
    void PeekCompleted();
    // A peek whose body did not fit its set starts again with a set of the reported size.
    // Returns true when the new peek is pending (pstProps is then freed). Queue manager thread.
    bool PeekAgainWithRoomFor(uint32_t nAction, const MQMsgPropEx* pstProps);

    // Guards the receive state below between the caller's thread and the queue manager's
    // completion thread; never held across a call that waits for a completion.
    keelway::platform::CriticalSection m_csReceiveState;
    keelway::platform::AutoResetEvent m_evPeekDone;      // set when a pending peek completes
    keelway::platform::AutoResetEvent m_evMsgReported;   // set when a peek is recorded
    int32_t m_nPeekPending = 0;
    uint32_t m_nPeekBodySize = 0;  // the body room of the next peek's set; 0: the usual room

    uint32_t m_nMsgIdForNotification = 0;
    keelway::mq::MqCursorHandle m_hPeekCursor = keelway::mq::kMqNullHandle;
    keelway::mq::MqCursorHandle m_hRemoveCursor = keelway::mq::kMqNullHandle;
    uint32_t m_nAppSpecificIdentifier = 0;
    MQMsgPropEx* m_pstLastMsgReceiveInformation = nullptr;  // owned once reported
    uint32_t m_dwReceiveAction = keelway::mq::MQ_ACTION_PEEK_CURRENT;
    int32_t m_nLastInfoReplaced = 0;
    MQMsgPropEx* m_pstMQMsgPropEx = nullptr;  // owned: the set of the peek in progress
};
