#include "queuing/CSpecMSMQSendQueue.h"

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
        // The cause goes with the record: the queue manager's code and its text.
        const mq::MqResult nResult = m_nLastSendResult;
        std::string strMessage = "SendMessage.";
        if (nResult != mq::kMqOk) strMessage += std::string(" ") + szErrorText;
        CUtilityManager::Report(rec, -10000, -499, strMessage.substr(0, 256).c_str(), static_cast<uint32_t>(nResult));
        return -1;
    }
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
