#include "drainers/CQSendMessageProcessor.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "drainers/CDrainer.h"
#include "drainers/CExceptionLog.h"
#include "drainers/CInstanceStatistics.h"
#include "drainers/CMsg2Process.h"
#include "drainers/CSendItemAccounting.h"
#include "logging/CUtilityManager.h"
#include "mq/MqTypes.h"
#include "platform/AutoResetEvent.h"
#include "platform/CacheHints.h"
#include "platform/Environment.h"
#include "platform/MonotonicClock.h"
#include "platform/ScopedLock.h"
#include "queuing/CSpecificMSMQWrapper.h"
#include "routing/CKeelwayController.h"
#include "routing/QMessage.h"

namespace mq = keelway::mq;
using keelway::platform::AutoResetEvent;
using keelway::platform::MonotonicClock;

namespace {

constexpr int32_t kSeverity = -498;

// The item whose processing this thread is in, and the thread's outbox with the processor it
// belongs to (plain pointers: no thread_local object has a destructor).
thread_local CMsg2Process* tl_pItemInPass = nullptr;
thread_local CSendOutbox* tl_pOutbox = nullptr;
thread_local uint64_t tl_nOutboxOwner = 0;
std::atomic<uint64_t> g_nNextProcessorId{1};
std::atomic<uint64_t (*)()> g_pfnTestClock{nullptr};
// Why the send of the item in pass failed for good, for its statistics.
thread_local int tl_nDropReason = CInstanceStatistics::kSendFailed;

uint64_t MonotonicMilliseconds() { return MonotonicClock::Milliseconds(); }

uint32_t RetryLimitMs() {
    return keelway::platform::Environment::GetMilliseconds(CQSendMessageProcessor::kRetryLimitVariable,
                                                           CQSendMessageProcessor::kDefaultRetryLimitMs, 0x7FFFFFFFu);
}
constexpr uint32_t kCompressedCapacity = 8192;
// The payload bytes a spare send item may keep: spares stay within a few hundred KiB a thread.
constexpr size_t kLargestKeptPayload = kCompressedCapacity + 1;

// Kept by each send thread from message to message. A plain array: a thread-local object with
// a destructor would pin the Windows DLL in memory once a send thread had used it.
thread_local uint8_t tl_aCompressed[kCompressedCapacity];

std::string Trimmed(const char* szText) {
    std::string str = szText != nullptr ? szText : "";
    const char* const kBlanks = " \t\r\n\v\f";
    size_t nFirst = str.find_first_not_of(kBlanks);
    if (nFirst == std::string::npos) return std::string();
    size_t nLast = str.find_last_not_of(kBlanks);
    return str.substr(nFirst, nLast - nFirst + 1);
}

}  // namespace

CQSendMessageProcessor::CQSendMessageProcessor() : m_nId(g_nNextProcessorId.fetch_add(1)) {}

void CQSendMessageProcessor::SetClockForTests(uint64_t (*pfnClock)()) { g_pfnTestClock = pfnClock; }

CSendOutbox& CQSendMessageProcessor::Outbox() {
    if (tl_pOutbox == nullptr || tl_nOutboxOwner != m_nId) {
        uint64_t (*pfnClock)() = g_pfnTestClock.load();
        auto pOutbox = std::make_unique<CSendOutbox>(RetryLimitMs(), pfnClock != nullptr ? pfnClock : &MonotonicMilliseconds);
        tl_pOutbox = pOutbox.get();
        tl_nOutboxOwner = m_nId;
        keelway::platform::ScopedLock lock(m_csOutboxes);
        m_vOutboxes.push_back(std::move(pOutbox));
    }
    return *tl_pOutbox;
}

bool CQSendMessageProcessor::IsKeptAfterProcessing(void* pMessage) {
    return tl_pOutbox != nullptr && tl_nOutboxOwner == m_nId && tl_pOutbox->IsKept(pMessage);
}

uint32_t CQSendMessageProcessor::SettleKept(std::vector<void*>& vRelease, AutoResetEvent* pWake, bool bAbandon) {
    if (tl_pOutbox == nullptr || tl_nOutboxOwner != m_nId) return CDrainer::kNoSettleWait;
    return tl_pOutbox->Settle(vRelease, pWake, bAbandon);
}

bool CQSendMessageProcessor::KeepsAny() {
    return tl_pOutbox != nullptr && tl_nOutboxOwner == m_nId && tl_pOutbox->KeepsAny();
}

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
    tl_nDropReason = CInstanceStatistics::kSendFailed;
    try {
        tl_pItemInPass = pItem;
        const int16_t nSent = SendMessageToSpecificQ(pItem->m_szQKey, pItem->m_cMessage);
        tl_pItemInPass = nullptr;
        if (nSent == -1) {
            CSendItemAccounting::OnDropped(*pItem, tl_nDropReason);
            CUtilityManager::Report(rec, -10000, kSeverity, "SendMessageToSpecificQ Failed.");
            return StatusInfo::Failure();
        }
        // A kept item counts once its outbox knows what became of it.
        if (!IsKeptAfterProcessing(pItem)) CSendItemAccounting::OnDelivered(*pItem);
    } catch (...) {
        tl_pItemInPass = nullptr;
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
    if (pController->CompressPayload(cMessage.m_cPayload, tl_aCompressed, kCompressedCapacity) == -1) {
        CUtilityManager::Report(rec, -10000, kSeverity, "Data Compression fails.");
        return -1;
    }
    CMsg2Process* pItem = tl_pItemInPass;
    const bool bSent = pItem != nullptr && &pItem->m_cMessage == &cMessage ? Outbox().Hand(*pWrapper, pItem)
                                                                          : pWrapper->SendMsgToQueue(cMessage) == 0;
    if (!bSent) {
        if (!pWrapper->IsOpenForSend()) tl_nDropReason = CInstanceStatistics::kQueueClosed;
        CUtilityManager::Report(rec, -10000, kSeverity, "SendMsgToQueue failed.");
        return -1;
    }
    return 0;
}

bool CQSendMessageProcessor::IsTransient(int32_t nResult) { return CSendOutbox::IsTransient(nResult); }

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

void CQSendMessageProcessor::WarmSpare(void* pMsg2Process) {
    const auto* pItem = static_cast<const CMsg2Process*>(pMsg2Process);
    keelway::platform::PrefetchForWrite(pItem, sizeof(*pItem));
    keelway::platform::PrefetchForWrite(pItem->m_cMessage.m_cPayload.GetData(), pItem->m_cMessage.m_cPayload.GetLength());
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
