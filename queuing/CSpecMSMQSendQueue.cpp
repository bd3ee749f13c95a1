#include "queuing/CSpecMSMQSendQueue.h"

#include <cstdio>
#include <string>

#include "logging/CUtilityManager.h"
#include "platform/ScopedLock.h"
#include "queuing/CCompleteMSMQInfo.h"

using keelway::platform::ScopedLock;

namespace mq = keelway::mq;

namespace {
constexpr const char* kClass = "CSpecMSMQSendQueue";
}

CSpecMSMQSendQueue::CSpecMSMQSendQueue(const MSMQQueueInfo& stQueueInfo, const char* szDefaultLabel,
                                       uint32_t nAppSpecificIdentifier)
    : CMSMQSendQueue(szDefaultLabel, nAppSpecificIdentifier) {
    if (InitializeDataMember(stQueueInfo) == -1) {
        ErrorInfo rec(kClass, "CSpecMSMQSendQueue");
        CUtilityManager::Report(rec, -10000, -499, "InitializeDataMember.");
    }
}

CSpecMSMQSendQueue::~CSpecMSMQSendQueue() {
    CleanUp();
}

int16_t CSpecMSMQSendQueue::InitializeDataMember(const MSMQQueueInfo& stQueueInfo) {
    m_pCompleteMSMQInfo = new CCompleteMSMQInfo(stQueueInfo);
    return 0;
}

int16_t CSpecMSMQSendQueue::CleanUp() {
    delete m_pCompleteMSMQInfo;
    m_pCompleteMSMQInfo = nullptr;
    return 0;
}

std::string CSpecMSMQSendQueue::SendCauseText(mq::MqResult nResult) {
    // The error texts are the receive side's too; where a code means something else on a send,
    // the send's own meaning is given.
    switch (static_cast<uint32_t>(nResult)) {
        case 0xC00E001Bu:
            return "The queue's lock was held by another process past its time-out.";
        case 0xC00E005Au:
            return "The queue was deleted after it was opened.";
        default: {
            char szText[257] = {};
            GetMSMQErrorText(nResult, szText);
            std::string strText = szText;
            const size_t nAfterCode = strText.find("L ");
            if (nAfterCode != std::string::npos) strText = strText.substr(strText.find_first_not_of(' ', nAfterCode + 1));
            return strText;
        }
    }
}

void CSpecMSMQSendQueue::ReportCauseOnce(const char* szOperation, mq::MqResult nResult) {
    if (m_bCauseReported || nResult == mq::kMqOk) return;
    m_bCauseReported = true;
    ErrorInfo rec(kClass, "SendMsgToQ");
    char szCode[16] = {};
    std::snprintf(szCode, sizeof(szCode), "0x%08X", static_cast<uint32_t>(nResult));
    const std::string strMessage = std::string(szOperation) + " failed with " + szCode + ": " + SendCauseText(nResult);
    CUtilityManager::Report(rec, kSendCause, -499, strMessage.substr(0, 256).c_str());
}

void CSpecMSMQSendQueue::ReportCommitCause(mq::MqResult nResult) {
    ScopedLock lock(m_csQueue);
    ReportCauseOnce("MQSendMessage (its group's commit)", nResult);
}

void CSpecMSMQSendQueue::EndOutage() {
    ScopedLock lock(m_csQueue);
    m_bCauseReported = false;
}

int16_t CSpecMSMQSendQueue::SendMsgToQ(const QMessage& cMessage) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "SendMsgToQ");
    // The open test and the write are one step against a close on the host's thread.
    ScopedLock lock(m_csQueue);
    if (IsQueueOpen() == 0) {
        CUtilityManager::Report(rec, -10000, -499, "Queue not open.");
        return -1;
    }
    char szErrorText[257] = {};
    if (SendMessage(cMessage, szErrorText) == -1) {
        // The cause has a line of its own, once an outage, before the chain.
        ReportCauseOnce("MQSendMessage", m_nLastSendResult);
        CUtilityManager::Report(rec, -10000, -499, "SendMessage.");
        return -1;
    }
    m_bCauseReported = false;
    return 0;
}

int16_t CSpecMSMQSendQueue::TrySendMsgToQ(const QMessage& cMessage, mq::MqResult& nResult) {
    ScopedLock lock(m_csQueue);
    nResult = mq::kMqOk;
    if (IsQueueOpen() == 0) return -1;
    char szErrorText[257] = {};
    if (SendMessage(cMessage, szErrorText) == -1) {
        nResult = m_nLastSendResult;
        return -1;
    }
    // A quiet try is a sender trying again within its outage: the outage's line stands.
    return 0;
}

int16_t CSpecMSMQSendQueue::OpenMSMQueue() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "OpenMSMQueue");
    if (m_pCompleteMSMQInfo == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "MSMQQueueInfo is null.");
        return -1;
    }
    ScopedLock lock(m_csQueue);
    if (IsQueueOpen() == 1) {
        CUtilityManager::Report(rec, -10000, -499, "Queue already open.");
        // Left open by a close whose handle close failed, which cleared the application
        // value: asked to open, the queue sends again.
        m_nAppSpecificIdentifier = m_nDefaultAppSpecificIdentifier;
        return 0;
    }
    char szPath[257] = {};
    if (m_pCompleteMSMQInfo->GetQFullName(szPath) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "GetQFullPath.");
        return -1;
    }
    char szErrorText[257] = {};
    if (OpenQueue(szPath, szErrorText) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "OpenQueue.");
        return -1;
    }
    return 0;
}

int16_t CSpecMSMQSendQueue::CloseMSMQueue() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "CloseMSMQueue");
    // Waits here for a write in progress on this queue.
    ScopedLock lock(m_csQueue);
    if (IsQueueOpen() == 0) {
        CUtilityManager::Report(rec, -10000, -499, "Queue not open.");
        return -1;
    }
    if (CloseQueue() == -1) {
        CUtilityManager::Report(rec, -10000, -499, "CloseQueue.");
        return -1;
    }
    return 0;
}

int16_t CSpecMSMQSendQueue::GetQFullNamePath(char* szPath) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "GetQFullNamePath");
    if (m_pCompleteMSMQInfo == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "MSMQQueueInfo is null.");
        return -1;
    }
    if (m_pCompleteMSMQInfo->GetQFullName(szPath) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "GetQFullName.");
        return -1;
    }
    return 0;
}

int16_t CSpecMSMQSendQueue::GetQIdentifierStr(std::string& strQKey) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "GetQIdentifierStr");
    if (m_pCompleteMSMQInfo == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "MSMQQueueInfo is null.");
        return -1;
    }
    if (m_pCompleteMSMQInfo->GetQIdentifier(strQKey) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "GetQIdentifier.");
        return -1;
    }
    return 0;
}

int16_t CSpecMSMQSendQueue::GetQConnectionInfo(MSMQQueueInfo& stQueueInfo) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "GetQConnectionInfo");
    if (m_pCompleteMSMQInfo == nullptr || m_pCompleteMSMQInfo->GetQConnectionInfo(stQueueInfo) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "GetQConnectionInfo.");
        return -1;
    }
    return 0;
}
