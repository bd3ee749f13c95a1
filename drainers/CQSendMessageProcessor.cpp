#include "drainers/CQSendMessageProcessor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "drainers/CExceptionLog.h"
#include "drainers/CInstanceStatistics.h"
#include "drainers/CMsg2Process.h"
#include "drainers/CSendItemAccounting.h"
#include "logging/CUtilityManager.h"
#include "mq/MqTypes.h"
#include "platform/AutoResetEvent.h"
#include "platform/Environment.h"
#include "platform/MonotonicClock.h"
#include "queuing/CSpecificMSMQWrapper.h"
#include "routing/CKeelwayController.h"
#include "routing/QMessage.h"

namespace mq = keelway::mq;
using keelway::platform::AutoResetEvent;
using keelway::platform::MonotonicClock;

namespace {

constexpr int32_t kSeverity = -498;

// When the current outage of this send thread began (its first failure that can clear); 0 when
// its last send worked.
thread_local uint64_t tl_nOutageStartMs = 0;
// The item this send thread is processing, and why its send failed (for its statistics).
thread_local CMsg2Process* tl_pItemInHand = nullptr;
thread_local int tl_nDropReason = CInstanceStatistics::kSendFailed;

// The queue of the item in hand is failing with nResult (its statistics show it until a send works).
void NoteFailingQueue(keelway::mq::MqResult nResult) {
    if (tl_pItemInHand == nullptr || tl_pItemInHand->m_pStatistics == nullptr) return;
    tl_pItemInHand->m_pStatistics->SetLastFailure(nResult != keelway::mq::kMqOk ? static_cast<int32_t>(nResult) : -1);
}

uint32_t RetryLimitMs() {
    return keelway::platform::Environment::GetMilliseconds(CQSendMessageProcessor::kRetryLimitVariable,
                                                           CQSendMessageProcessor::kDefaultRetryLimitMs, 0x7FFFFFFFu);
}
constexpr uint32_t kCompressedCapacity = 8192;
// Kept by each send thread from message to message; one byte more than the capacity, so the
// output stays zero-terminated. A plain array: a thread-local object with a destructor would
// pin the Windows DLL in memory once a send thread had used it.
thread_local uint8_t tl_aCompressed[kCompressedCapacity + 1];
// The payload bytes a spare send item may keep: spares stay within a few hundred KiB a thread.
constexpr size_t kLargestKeptPayload = kCompressedCapacity + 1;

std::string Trimmed(const char* szText) {
    std::string str = szText != nullptr ? szText : "";
    const char* const kBlanks = " \t\r\n\v\f";
    size_t nFirst = str.find_first_not_of(kBlanks);
    if (nFirst == std::string::npos) return std::string();
    size_t nLast = str.find_last_not_of(kBlanks);
    return str.substr(nFirst, nLast - nFirst + 1);
}

}  // namespace

CQSendMessageProcessor::CQSendMessageProcessor() = default;

// The drainers call back into this object until their threads have ended.
CQSendMessageProcessor::~CQSendMessageProcessor() { ReleaseDrainerGrabber(); }

StatusInfo CQSendMessageProcessor::DoSpecificProcessing(void* pMsg2Process) {
    if (g_pcUtilityManager == nullptr) return StatusInfo::Failure();
    ErrorInfo rec("CQSendMessageProcessor", "DoSpecificProcessing");
    auto* pItem = static_cast<CMsg2Process*>(pMsg2Process);
    if (pItem == nullptr) {
        CUtilityManager::Report(rec, -9950, kSeverity, "Msg2Process is null.");
        return StatusInfo::Failure();
    }
    if (pItem->m_nMsgCode != CMsg2Process::kMsgCodeSendToQueue) {
        CUtilityManager::Report(rec, -10000, kSeverity, "pMsg2Process is null.");
        return StatusInfo::Failure();
    }
    tl_pItemInHand = pItem;
    tl_nDropReason = CInstanceStatistics::kSendFailed;
    try {
        const int16_t nSent = SendMessageToSpecificQ(pItem->m_szQKey, pItem->m_cMessage);
        tl_pItemInHand = nullptr;
        if (nSent == -1) {
            CSendItemAccounting::OnDropped(*pItem, tl_nDropReason);
            CUtilityManager::Report(rec, -10000, kSeverity, "SendMessageToSpecificQ Failed.");
            return StatusInfo::Failure();
        }
        CSendItemAccounting::OnDelivered(*pItem);
    } catch (...) {
        tl_pItemInHand = nullptr;
        CSendItemAccounting::OnDropped(*pItem, CInstanceStatistics::kSendFailed);
        char szLine[200] = {};
        std::snprintf(szLine, sizeof(szLine),
                      "%s \t Keelway:: DoSpecificProcessing \t Msg Code : %05ld \n",
                      CExceptionLog::TimeText().c_str(), static_cast<long>(pItem->m_nMsgCode));
        CExceptionLog::AppendLine(szLine);
        // The message is lost: that is a failure with its chain, never a success.
        CUtilityManager::Report(rec, -10000, kSeverity, "SendMessageToSpecificQ Failed.");
        return StatusInfo::Failure();
    }
    return StatusInfo::Success();
}

int16_t CQSendMessageProcessor::SendMessageToSpecificQ(const char* szQKey, QMessage& cMessage) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CQSendMessageProcessor", "SendMessageToSpecificQ");
    std::string strQKey = Trimmed(szQKey);
    if (strQKey.empty()) {
        CUtilityManager::Report(rec, -10000, kSeverity, "QueueName length is zero.");
        return -1;
    }
    CSpecificMSMQWrapper* pWrapper = nullptr;
    if (GetQueueInfoFromQKey(strQKey, pWrapper) == -1) {
        CUtilityManager::Report(rec, -10000, kSeverity, "QGetQueueInfoFromQKey Failed.");
        return -1;
    }
    if (pWrapper == nullptr) {
        CUtilityManager::Report(rec, -9950, kSeverity, "SpecificMSM null.");
        return -1;
    }
    CKeelwayController* pController = g_pcKeelwayController;
    if (pController == nullptr) {
        CUtilityManager::Report(rec, -9950, kSeverity, "KeelwayController null.");
        return -1;
    }
    uint32_t nCompressedLength = 0;
    if (pController->CompressData(cMessage.m_cPayload.GetData(), cMessage.m_cPayload.GetLength(),
                                  tl_aCompressed, kCompressedCapacity,
                                  nCompressedLength) == -1) {
        CUtilityManager::Report(rec, -10000, kSeverity, "Data Compression fails.");
        return -1;
    }
    tl_aCompressed[nCompressedLength] = 0;
    // Over the original's bytes when it fits, which it does unless compression grew the data.
    cMessage.m_cPayload.SetData(tl_aCompressed, nCompressedLength);
    if (pWrapper->SendMsgToQueue(cMessage) == -1 && !RetryWhileTransient(*pWrapper, cMessage)) {
        NoteSendFailure(*pWrapper);
        CUtilityManager::Report(rec, -10000, kSeverity, "SendMsgToQueue failed.");
        return -1;
    }
    tl_nOutageStartMs = 0;
    return 0;
}

bool CQSendMessageProcessor::IsTransient(int32_t nResult) {
    return nResult == mq::kMqErrorInsufficientResources || nResult == mq::kMqErrorServiceNotAvailable ||
           nResult == mq::kMqErrorIoTimeout;
}

bool CQSendMessageProcessor::RetryWhileTransient(CSpecificMSMQWrapper& wrapper, const QMessage& cMessage) {
    mq::MqResult nResult = wrapper.LastSendResult();
    if (!IsTransient(nResult)) return false;
    NoteFailingQueue(nResult);  // failing while the outage lasts
    const uint64_t nNow = MonotonicClock::Milliseconds();
    if (tl_nOutageStartMs == 0) tl_nOutageStartMs = nNow;
    const uint64_t nDeadline = tl_nOutageStartMs + RetryLimitMs();
    AutoResetEvent pause;  // nothing sets it: a wait that ends by its time-out
    uint32_t nPauseMs = kFirstRetryPauseMs;
    uint32_t nTries = 1;
    for (;;) {
        const uint64_t nAt = MonotonicClock::Milliseconds();
        if (nAt >= nDeadline) {
            tl_nDropReason = CInstanceStatistics::kRetryLimit;
            return false;
        }
        pause.Wait(static_cast<uint32_t>(std::min<uint64_t>(nPauseMs, nDeadline - nAt)));
        nPauseMs = std::min(nPauseMs * 2, kLongestRetryPauseMs);
        ++nTries;
        if (tl_pItemInHand != nullptr) CSendItemAccounting::OnRetried(*tl_pItemInHand);
        if (wrapper.TrySendMsgToQueue(cMessage, nResult) == 0) break;
        if (!IsTransient(nResult)) {
            // A cause that cannot clear now (the queue was closed, ...): one logged try
            // records it, and the message is dropped unless that try works.
            return wrapper.SendMsgToQueue(cMessage) == 0;
        }
    }
    ErrorInfo rec("CQSendMessageProcessor", "SendMessageToSpecificQ");
    char szMessage[96] = {};
    std::snprintf(szMessage, sizeof(szMessage), "Send recovered after %u tries.", nTries);
    CUtilityManager::Report(rec, kSendRecovered, -495, szMessage);
    return true;
}

void CQSendMessageProcessor::NoteSendFailure(CSpecificMSMQWrapper& wrapper) {
    if (tl_nDropReason != CInstanceStatistics::kRetryLimit && !wrapper.IsOpenForSend()) {
        tl_nDropReason = CInstanceStatistics::kQueueClosed;
        return;
    }
    NoteFailingQueue(wrapper.LastSendResult());
}

int16_t CQSendMessageProcessor::GetQueueInfoFromQKey(const std::string& strQKey,
                                                     CSpecificMSMQWrapper*& pWrapper) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CQSendMessageProcessor", "GetQueueInfoFromQKey");
    CKeelwayController* pController = g_pcKeelwayController;
    if (pController == nullptr) {
        CUtilityManager::Report(rec, -9950, kSeverity, "g_pcKeelwayController is null.");
        return -1;
    }
    if (pController->GetSpecQueueFromQKey(strQKey, pWrapper) == -1) {
        CUtilityManager::Report(rec, -10000, kSeverity, "GetSpecQueueFromQKey fails.");
        return -1;
    }
    return 0;
}

bool CQSendMessageProcessor::IsReusableMessage(void* pMsg2Process) {
    const auto* pItem = static_cast<const CMsg2Process*>(pMsg2Process);
    return pItem->m_nMsgCode == CMsg2Process::kMsgCodeSendToQueue &&
           pItem->m_cMessage.m_cPayload.GetCapacity() <= kLargestKeptPayload;
}

StatusInfo CQSendMessageProcessor::DeleteSpecificMessage(void* pMsg2Delete) {
    if (g_pcUtilityManager == nullptr) return StatusInfo::Failure();
    ErrorInfo rec("CQSendMessageProcessor", "DeleteSpecificMessage");
    auto* pItem = static_cast<CMsg2Process*>(pMsg2Delete);
    if (pItem == nullptr) {
        CUtilityManager::Report(rec, -9950, kSeverity, "pMsg2Delete is null.");
        return StatusInfo::Failure();
    }
    switch (pItem->m_nMsgCode) {
        case CMsg2Process::kMsgCodeSendToQueue:
            // Deleted without an outcome: it never reached a running send (the stop).
            CSendItemAccounting::OnDropped(*pItem, CInstanceStatistics::kStop);
            delete pItem;
            return StatusInfo::Success();
        default:
            CUtilityManager::Report(rec, -10000, kSeverity, "Default in switch.");
            return StatusInfo::Failure();
    }
}
