#include "queuing/CMSMQAsyncReceiveQueue.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "mq/IQueueManager.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/ScopedLock.h"
#include "queuing/CQueueText.h"
#include "queuing/MQMsgPropEx.h"

using keelway::platform::ScopedLock;
namespace mq = keelway::mq;
namespace platform = keelway::platform;

namespace {
constexpr size_t kErrorTextBytes = 256;
constexpr uint32_t kPurgeWaitMs = 1000;
constexpr uint32_t kRemoveWaitMs = 10;
constexpr uint32_t kClosedNotificationId = 0xFFFFFFFFu;
constexpr size_t kLogTextChars = 249;
constexpr size_t kLogLineChars = 511;
}  // namespace

CMSMQAsyncReceiveQueue::CMSMQAsyncReceiveQueue(uint32_t nMsgIdForNotification,
                                               uint32_t nAppSpecificIdentifier)
    : m_nMsgIdForNotification(nMsgIdForNotification),
      m_nAppSpecificIdentifier(nAppSpecificIdentifier) {}

CMSMQAsyncReceiveQueue::~CMSMQAsyncReceiveQueue() {
    // A pending peek is ended by the close before its set goes.
    if (IsQueueOpen() == 1) CloseQueue();
    ScopedLock lock(m_csReceiveState);
    ReleaseReceiveSets(true);
}

void CMSMQAsyncReceiveQueue::ReleaseReceiveSets(bool bKeepPending) {
    if (m_pstLastMsgReceiveInformation != m_pstMQMsgPropEx) delete m_pstLastMsgReceiveInformation;
    m_pstLastMsgReceiveInformation = nullptr;
    if (bKeepPending && m_nPeekPending == 1) return;  // the queue manager still writes into it
    delete m_pstMQMsgPropEx;
    m_pstMQMsgPropEx = nullptr;
}

int32_t CMSMQAsyncReceiveQueue::OpenQueue(const char* szQPath, char* szErrorText, int32_t nPurgeFlag,
                                          int32_t* pnPurgedCount) {
    if (szQPath == nullptr || szErrorText == nullptr || pnPurgedCount == nullptr) return -1;
    *pnPurgedCount = 0;
    std::memset(szErrorText, 0, kErrorTextBytes);
    mq::MqWChar wszFormatName[kFormatNameChars + 1] = {};
    if (FormatNameOf(szQPath, wszFormatName, szErrorText) == -1) return -1;
    mq::IQueueManager& qm = mq::IQueueManager::Current();
    const mq::MqResult nResult =
        qm.MQOpenQueue(wszFormatName, mq::MQ_RECEIVE_ACCESS, mq::MQ_DENY_NONE, &m_hQueue);
    if (mq::MqFailed(nResult)) {
        GetMSMQErrorText(nResult, szErrorText);
        return -1;
    }
    m_nQueueOpen = 1;
    if (nPurgeFlag == 1) {
        std::unique_ptr<MQMsgPropEx> pstProps;
        mq::MqResult nReceived = mq::kMqOk;
        for (;;) {
            nReceived = ReceiveFitting(kPurgeWaitMs, mq::MQ_ACTION_RECEIVE, mq::kMqNullHandle, pstProps);
            if (mq::MqFailed(nReceived)) break;
            ++*pnPurgedCount;
        }
        if (nReceived != mq::kMqErrorIoTimeout) {
            std::strcpy(szErrorText, "Purge failure <CMSMQAsyncReceiveQueue>");
            return -1;
        }
    }
    return 1;
}

int32_t CMSMQAsyncReceiveQueue::CloseQueue() {
    mq::IQueueManager& qm = mq::IQueueManager::Current();
    {
        ScopedLock lock(m_csReceiveState);
        m_nMsgIdForNotification = kClosedNotificationId;
        m_nAppSpecificIdentifier = 0;
        m_dwReceiveAction = mq::MQ_ACTION_PEEK_CURRENT;
        m_nLastInfoReplaced = 0;
        if (m_hPeekCursor != mq::kMqNullHandle && m_hRemoveCursor != mq::kMqNullHandle &&
            m_hQueue != mq::kMqNullHandle) {
            if (mq::MqSucceeded(qm.MQCloseCursor(m_hPeekCursor))) {
                // After a report both cursors are the same one: it is closed once.
                if (m_hRemoveCursor == m_hPeekCursor) m_hRemoveCursor = mq::kMqNullHandle;
                m_hPeekCursor = mq::kMqNullHandle;
                if (m_hRemoveCursor != mq::kMqNullHandle &&
                    mq::MqSucceeded(qm.MQCloseCursor(m_hRemoveCursor))) {
                    m_hRemoveCursor = mq::kMqNullHandle;
                }
            }
        }
    }
    // Not under the state lock: closing the handle completes a pending peek, whose callback
    // takes that lock.
    const int32_t nResult = CloseQueueHandle();
    ScopedLock lock(m_csReceiveState);
    if (nResult == 1) {
        // The queue manager ends pending receives before the close returns; this covers one
        // that reports its completion only afterwards.
        while (m_nPeekPending == 1) {
            m_csReceiveState.Leave();
            m_evPeekDone.Wait();
            m_csReceiveState.Enter();
        }
    }
    ReleaseReceiveSets(true);
    return nResult;
}

int32_t CMSMQAsyncReceiveQueue::MSMQAsyncSelect(char* szErrorText) {
    if (szErrorText == nullptr) {
        WriteMSMQLog("CMSMQAsyncReceiveQueue:: MSMQAsyncSelect. pErrString NULL");
        return -1;
    }
    mq::IQueueManager& qm = mq::IQueueManager::Current();
    ScopedLock lock(m_csReceiveState);
    mq::MqResult nResult = mq::kMqOk;
    if (m_hPeekCursor == mq::kMqNullHandle) nResult = qm.MQCreateCursor(m_hQueue, &m_hPeekCursor);
    if (mq::MqSucceeded(nResult) && m_hRemoveCursor == mq::kMqNullHandle) {
        nResult = qm.MQCreateCursor(m_hQueue, &m_hRemoveCursor);
    }
    if (mq::MqFailed(nResult)) {
        GetMSMQErrorText(nResult, szErrorText);
        std::strncat(szErrorText, " (Cursor cannot be created for read operations)",
                     kErrorTextBytes - 1 - std::strlen(szErrorText));
        WriteMSMQLog("CMSMQAsyncReceiveQueue:: MSMQAsyncSelect. Cursor cannot be created for read operations");
        return -1;
    }
    if (m_nPeekPending == 1) {
        // One peek at a time: the set of the pending one is still being written.
        GetMSMQErrorText(mq::kMqInfoOperationPending, szErrorText);
        return 1;
    }
    // The set of a reported peek stays with that report; any other earlier set goes.
    if (m_pstMQMsgPropEx != m_pstLastMsgReceiveInformation) delete m_pstMQMsgPropEx;
    m_pstMQMsgPropEx = new MQMsgPropEx(m_nAppSpecificIdentifier, this,
                                       m_nPeekBodySize != 0 ? m_nPeekBodySize : MQMsgPropEx::kBodySize);
    m_nPeekBodySize = 0;
    uint32_t nAction = m_dwReceiveAction;
    for (;;) {
        m_pstMQMsgPropEx->FillReceiveProperties();
        m_nPeekPending = 1;
        nResult = qm.MQReceiveMessage(m_hQueue, mq::kMqInfinite, nAction, m_pstMQMsgPropEx, nullptr,
                                      &CMSMQAsyncReceiveQueue::ReceiveCallback, m_hPeekCursor,
                                      nullptr);
        // A failure returned here starts nothing; a completion comes only after a start.
        if (mq::MqFailed(nResult)) m_nPeekPending = 0;
        if (nResult != mq::kMqErrorMessageAlreadyReceived) break;
        nAction = mq::MQ_ACTION_PEEK_NEXT;
    }
    if (nResult == mq::kMqErrorIllegalCursorAction) {
        WriteMSMQLog("CMSMQAsyncReceiveQueue:: MSMQAsyncSelect. MQ_ERROR_ILLEGAL_CURSOR_ACTION");
        return 1;
    }
    if (nResult == mq::kMqOk || nResult == mq::kMqInfoOperationPending) return 1;
    GetMSMQErrorText(nResult, szErrorText);
    std::strncat(szErrorText, "(ReceiveMessage with call back failure)",
                 kErrorTextBytes - 1 - std::strlen(szErrorText));
    if (nResult == mq::kMqErrorIoTimeout) {
        WriteMSMQLogF("CMSMQAsyncReceiveQueue:: MSMQAsyncSelect. MQ_ERROR_IO_TIMEOUT %s", szErrorText);
        return 1;
    }
    WriteMSMQLogF("CMSMQAsyncReceiveQueue:: MSMQAsyncSelect.default %s", szErrorText);
    return -1;
}

void CMSMQAsyncReceiveQueue::ReceiveCallback(mq::MqResult nResult, mq::MqQueueHandle hQueue,
                                             uint32_t nTimeOut, uint32_t nAction,
                                             mq::MqMessageProps* pProps, void* /*pOverlapped*/,
                                             mq::MqCursorHandle hCursor) {
    // Every set handed to a peek is an MQMsgPropEx of the queue that started it.
    auto* pstProps = static_cast<MQMsgPropEx*>(pProps);
    CMSMQAsyncReceiveQueue* pQueue = pstProps != nullptr ? pstProps->pcMSMQAsyncReceiveQueue : nullptr;
    if (pQueue == nullptr) return;
    ScopedLock lock(pQueue->m_csReceiveState);
    if (nResult == mq::kMqErrorBufferOverflow && hQueue != mq::kMqNullHandle &&
        pQueue->PeekAgainWithRoomFor(nAction, pstProps)) {
        return;  // the new peek completes in its turn
    }
    if (mq::MqSucceeded(nResult) && hQueue != mq::kMqNullHandle) {
        char szErrorText[kErrorTextBytes] = {};
        pQueue->NotifyMessageReceipt(szErrorText, nTimeOut, nAction, pstProps, hCursor);
    }
    // Last touch of the queue object: a close waiting for this peek may free it right after.
    pQueue->PeekCompleted();
}

bool CMSMQAsyncReceiveQueue::PeekAgainWithRoomFor(uint32_t nAction, const MQMsgPropEx* pstProps) {
    ScopedLock lock(m_csReceiveState);
    const uint32_t nReported = pstProps->GetReportedBodySize();
    // Not once a close has begun: the handle may be going.
    if (nReported <= pstProps->m_nBodySize || IsQueueOpen() != 1 ||
        m_nMsgIdForNotification == kClosedNotificationId) {
        return false;
    }
    // The message stays where it is and the cursor with it: the same action finds it again.
    m_nPeekBodySize = nReported;
    m_dwReceiveAction = nAction;
    m_nPeekPending = 0;
    char szErrorText[kErrorTextBytes] = {};
    MSMQAsyncSelect(szErrorText);  // frees pstProps
    return m_nPeekPending == 1;
}

void CMSMQAsyncReceiveQueue::PeekCompleted() {
    ScopedLock lock(m_csReceiveState);
    m_nPeekPending = 0;
    m_evPeekDone.Set();
}

int32_t CMSMQAsyncReceiveQueue::NotifyMessageReceipt(char* szErrorText, uint32_t /*nTimeOut*/,
                                                     uint32_t nAction, MQMsgPropEx* pstMQMsgPropEx,
                                                     mq::MqCursorHandle hCursor) {
    ScopedLock lock(m_csReceiveState);
    if (m_nMsgIdForNotification == 0 || szErrorText == nullptr || pstMQMsgPropEx == nullptr) {
        WriteMSMQLogF("CMSMQAsyncReceiveQueue:: NotifyMessageReceipt. pErrString NULL "
                      "m_nMsgIdForNotification = %d",
                      static_cast<int>(m_nMsgIdForNotification));
        return -1;
    }
    if (m_pstLastMsgReceiveInformation != nullptr) {
        WriteMSMQLog("CMSMQAsyncReceiveQueue:: NotifyMessageReceipt. m_pstLastMsgReceiveInformation "
                     "replaced by a new report");
        m_nLastInfoReplaced = 1;
        if (m_pstLastMsgReceiveInformation != pstMQMsgPropEx &&
            m_pstLastMsgReceiveInformation != m_pstMQMsgPropEx) {
            delete m_pstLastMsgReceiveInformation;
        }
    }
    m_pstLastMsgReceiveInformation = pstMQMsgPropEx;
    // The remove cursor becomes the reporting cursor; one created for removal alone goes.
    if (m_hRemoveCursor != mq::kMqNullHandle && m_hRemoveCursor != hCursor &&
        m_hRemoveCursor != m_hPeekCursor) {
        mq::IQueueManager::Current().MQCloseCursor(m_hRemoveCursor);
    }
    m_hPeekCursor = hCursor;
    m_hRemoveCursor = hCursor;
    m_dwReceiveAction = nAction;
    if (pstMQMsgPropEx->pcMSMQAsyncReceiveQueue != nullptr) {
        m_evMsgReported.Set();
        return 1;
    }
    WriteMSMQLog("CMSMQAsyncReceiveQueue:: NotifyMessageReceipt. lpstMQMsgPropEx->pcMSMQAsyncReceiveQueue NULL");
    MSMQAsyncSelect(szErrorText);
    return -1;
}

mq::MqResult CMSMQAsyncReceiveQueue::ReceiveFitting(uint32_t nTimeOutMs, uint32_t nAction,
                                                    mq::MqCursorHandle hCursor,
                                                    std::unique_ptr<MQMsgPropEx>& pstProps) {
    if (!pstProps) pstProps = std::make_unique<MQMsgPropEx>(m_nAppSpecificIdentifier, nullptr);
    mq::MqResult nResult = mq::kMqOk;
    // A body larger than the buffer stays in the queue and its size is reported: taken again
    // with a buffer of that size, it never blocks the queue. A few rounds, since a larger one may
    // have come first in the meantime.
    for (int nRound = 0; nRound < kFittingRounds; ++nRound) {
        pstProps->FillReceiveProperties();
        nResult = mq::IQueueManager::Current().MQReceiveMessage(m_hQueue, nTimeOutMs, nAction, pstProps.get(),
                                                                nullptr, nullptr, hCursor, nullptr);
        if (nResult != mq::kMqErrorBufferOverflow) break;
        const uint32_t nReported = pstProps->GetReportedBodySize();
        if (nReported <= pstProps->m_nBodySize) break;
        pstProps = std::make_unique<MQMsgPropEx>(m_nAppSpecificIdentifier, nullptr, nReported);
    }
    return nResult;
}

int32_t CMSMQAsyncReceiveQueue::RemoveApplicableMessageFromQueue(char* szErrorText) {
    if (szErrorText == nullptr) {
        WriteMSMQLog("CMSMQAsyncReceiveQueue:: RemoveApplicableMessageFromQueue pErrStr Null.");
        return -1;
    }
    ScopedLock lock(m_csReceiveState);
    std::unique_ptr<MQMsgPropEx> pstProps;
    const mq::MqResult nResult = ReceiveFitting(kRemoveWaitMs, mq::MQ_ACTION_RECEIVE, m_hRemoveCursor, pstProps);
    m_dwReceiveAction = mq::MQ_ACTION_PEEK_CURRENT;
    if (mq::MqSucceeded(nResult)) return 1;
    GetMSMQErrorText(nResult, szErrorText);
    if (nResult == mq::kMqErrorMessageAlreadyReceived) {
        WriteMSMQLogF("CMSMQAsyncReceiveQueue:: RemoveApplicableMessageFromQueue."
                      "MQ_ERROR_MESSAGE_ALREADY_RECEIVED. %s",
                      szErrorText);
        return 1;
    }
    WriteMSMQLogF("CMSMQAsyncReceiveQueue:: RemoveApplicableMessageFromQueue. Error. %s", szErrorText);
    return -1;
}

int32_t CMSMQAsyncReceiveQueue::ReceiveMessage(MSMQMsgReceived* pMsgReceived) {
    if (pMsgReceived == nullptr) {
        WriteMSMQLogF("CMSMQAsyncReceiveQueue:: ReceiveMessage Null.m_nAppSpecificIdentifier = %d",
                      static_cast<int>(m_nAppSpecificIdentifier));
        return -1;
    }
    std::unique_ptr<MQMsgPropEx> pstProps;
    const mq::MqResult nResult =
        ReceiveFitting(mq::kMqInfinite, mq::MQ_ACTION_RECEIVE, mq::kMqNullHandle, pstProps);
    if (mq::MqFailed(nResult)) {
        char szErrorText[kErrorTextBytes] = {};
        GetMSMQErrorText(nResult, szErrorText);
        if (nResult != mq::kMqErrorMessageAlreadyReceived) {
            WriteMSMQLogF("CMSMQAsyncReceiveQueue:: ReceiveMessage. Error. %s", szErrorText);
            return -1;
        }
        WriteMSMQLogF("CMSMQAsyncReceiveQueue:: ReceiveMessage.MQ_ERROR_MESSAGE_ALREADY_RECEIVED. %s",
                      szErrorText);
    }
    pMsgReceived->m_nPriority = pstProps->GetReceivedPriority();
    pMsgReceived->m_nMsgSequence = pstProps->GetReceivedMsgSequence();
    pMsgReceived->m_nAppSpecific = pstProps->GetReceivedAppSpecific();
    pMsgReceived->m_nBodySize = pstProps->GetReceivedBodySize();
    pMsgReceived->m_szBody.assign(pstProps->m_aBody.begin(), pstProps->m_aBody.begin() + pMsgReceived->m_nBodySize);
    return 1;
}

int32_t CMSMQAsyncReceiveQueue::WaitForMessageReport(uint32_t nTimeOutMs) {
    return m_evMsgReported.Wait(nTimeOutMs) == platform::AutoResetEvent::WaitResult::Signalled ? 1 : -1;
}

int32_t CMSMQAsyncReceiveQueue::GetLastReportedMessage(MSMQMsgReceived* pMsgReceived) {
    if (pMsgReceived == nullptr) return -1;
    ScopedLock lock(m_csReceiveState);
    const MQMsgPropEx* pstProps = m_pstLastMsgReceiveInformation;
    if (pstProps == nullptr) return -1;
    pMsgReceived->m_nPriority = pstProps->GetReceivedPriority();
    pMsgReceived->m_nMsgSequence = pstProps->GetReceivedMsgSequence();
    pMsgReceived->m_nAppSpecific = pstProps->GetReceivedAppSpecific();
    pMsgReceived->m_nBodySize = pstProps->GetReceivedBodySize();
    pMsgReceived->m_szBody.assign(pstProps->m_aBody.begin(), pstProps->m_aBody.begin() + pMsgReceived->m_nBodySize);
    return 1;
}

int32_t CMSMQAsyncReceiveQueue::GetLastInfoReplaced() {
    ScopedLock lock(m_csReceiveState);
    return m_nLastInfoReplaced;
}

void CMSMQAsyncReceiveQueue::WriteMSMQLogF(const char* szFormat, ...) {
    char szText[kLogTextChars + 1] = {};
    va_list args;
    va_start(args, szFormat);
    std::vsnprintf(szText, sizeof(szText), szFormat, args);
    va_end(args);
    WriteMSMQLog(szText);
}

void CMSMQAsyncReceiveQueue::WriteMSMQLog(const char* szLineText) {
    const platform::LocalTime now = platform::Clock::Now();
    char szTime[64] = {};
    std::snprintf(szTime, sizeof(szTime), "%0*ld : %0*ld : %0*ld %s ", 2, static_cast<long>(now.hour),
                  2, static_cast<long>(now.minute), 2, static_cast<long>(now.second), "|");
    char szFileName[64] = {};
    const char szFolder[] = {'D', 'o', 'r', 'A', 'z', 'e', 'v', platform::FileSystem::kSeparator, '\0'};
    std::snprintf(szFileName, sizeof(szFileName), "%s%.4d%.2d%.2d%s", szFolder, now.year, now.month,
                  now.day, "MSMQLog.txt");
    char szLine[kLogLineChars + 1] = {};
    std::snprintf(szLine, sizeof(szLine), "%s\t%s\n", szTime, szLineText != nullptr ? szLineText : "");
    // A log that cannot be opened loses its line.
    platform::FileSystem::AppendToFile(szFileName, szLine);
}
