#include "queuing/CSpecificMSMQAsyncReceiveQueue.h"

#include "logging/CUtilityManager.h"
#include "queuing/CCompleteMSMQInfo.h"

namespace {
constexpr const char* kClass = "CSpecificMSMQAsyncReceiveQueue";
}

CSpecificMSMQAsyncReceiveQueue::CSpecificMSMQAsyncReceiveQueue(const MSMQQueueInfo& stQueueInfo)
    : CMSMQAsyncReceiveQueue(kMsgIdForNotification, 0) {
    if (InitializeDataMember(stQueueInfo) == -1) {
        ErrorInfo rec(kClass, "CSpecificMSMQAsyncReceiveQueue");
        CUtilityManager::Report(rec, -10000, -499, "InitializeDataMember.");
    }
}

CSpecificMSMQAsyncReceiveQueue::~CSpecificMSMQAsyncReceiveQueue() {
    CleanUp();
}

int16_t CSpecificMSMQAsyncReceiveQueue::InitializeDataMember(const MSMQQueueInfo& stQueueInfo) {
    m_pCompleteMSMQInfo = new CCompleteMSMQInfo(stQueueInfo);
    return 0;
}

int16_t CSpecificMSMQAsyncReceiveQueue::CleanUp() {
    delete m_pCompleteMSMQInfo;
    m_pCompleteMSMQInfo = nullptr;
    return 0;
}

int16_t CSpecificMSMQAsyncReceiveQueue::OpenMSMQueue() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "OpenMSMQueue");
    if (m_pCompleteMSMQInfo == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "MSMQQueueInfo is null.");
        return -1;
    }
    if (IsQueueOpen() == 1) {
        CUtilityManager::Report(rec, -10000, -499, "Queue alread open.");
        return 0;
    }
    char szPath[257] = {};
    if (m_pCompleteMSMQInfo->GetQFullName(szPath) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "GetQFullPath.");
        return -1;
    }
    char szErrorText[257] = {};
    int32_t nPurged = 0;
    if (OpenQueue(szPath, szErrorText, 0, &nPurged) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "OpenQueue.");
        return -1;
    }
    return 0;
}

int16_t CSpecificMSMQAsyncReceiveQueue::CloseMSMQueue() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "CloseMSMQueue");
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

int16_t CSpecificMSMQAsyncReceiveQueue::ReceiveFromQueue(MSMQMsgReceived* pMsgReceived) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "ReceiveFromQueue");
    if (pMsgReceived == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "MsgReceived is null.");
        return -1;
    }
    if (ReceiveMessage(pMsgReceived) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "ReceiveMessage.");
        return -1;
    }
    return 0;
}

int16_t CSpecificMSMQAsyncReceiveQueue::IssuePacket4NextMessage() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "IssuePacket4NextMessage");
    char szErrorText[257] = {};
    if (MSMQAsyncSelect(szErrorText) == -1) {
        CUtilityManager::Report(rec, -10000, -499, szErrorText);
        return -1;
    }
    return 0;
}

int16_t CSpecificMSMQAsyncReceiveQueue::GetQFullNamePath(char* szPath) {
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

int16_t CSpecificMSMQAsyncReceiveQueue::GetQIdentifierStr(std::string& strQKey) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "GetQIdentifierStr");
    if (m_pCompleteMSMQInfo == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "MSMQQueueInfo is null.");
        return -1;
    }
    if (m_pCompleteMSMQInfo->GetQIdentifier(strQKey) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "GetQCommsKeyID.");
        return -1;
    }
    return 0;
}

int16_t CSpecificMSMQAsyncReceiveQueue::GetQConnectionInfo(MSMQQueueInfo& stQueueInfo) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "GetQConnectionInfo");
    if (m_pCompleteMSMQInfo == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "MSMQQueueInfo is null.");
        return -1;
    }
    if (m_pCompleteMSMQInfo->GetQConnectionInfo(stQueueInfo) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "GetQConnectionInfo.");
        return -1;
    }
    return 0;
}
