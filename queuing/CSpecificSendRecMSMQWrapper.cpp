#include "queuing/CSpecificSendRecMSMQWrapper.h"

#include <cstring>

#include "logging/CUtilityManager.h"
#include "queuing/CInterface.h"
#include "queuing/CQueueForwarder.h"
#include "queuing/CSpecMSMQSendQueue.h"
#include "queuing/CSpecificMSMQAsyncReceiveQueue.h"

namespace {
constexpr const char* kClass = "CSpecificSendRecMSMQWrapper";
constexpr const char* kReceiveCastFailed = CQueueForwarder::kReceiveCastFailed;
constexpr const char* kReasonNotDefined = CQueueForwarder::kReasonNotDefined;
}  // namespace

CSpecificSendRecMSMQWrapper::CSpecificSendRecMSMQWrapper(const MSMQQueueInfo& stQueueInfo) {
    if (InitializeDataMember(stQueueInfo) == -1) {
        ErrorInfo rec(kClass, "CSpecificSendRecMSMQWrapper");
        CUtilityManager::Report(rec, -10000, -499, "InitializeDataMember.");
    }
}

CSpecificSendRecMSMQWrapper::~CSpecificSendRecMSMQWrapper() {
    CleanUp();
}

int16_t CSpecificSendRecMSMQWrapper::InitializeDataMember(const MSMQQueueInfo& stQueueInfo) {
    ErrorInfo rec(kClass, "InitializeDataMember");
    m_nQueueOpenedReason = stQueueInfo.m_nQOpenReason;
    if (m_nQueueOpenedReason != MSMQQueueInfo::kOpenForSendNReceive) {
        CUtilityManager::Report(rec, -10000, -499, kReasonNotDefined);
        return -1;
    }
    m_pAsyncReceiveQueue = new CSpecificMSMQAsyncReceiveQueue(stQueueInfo);
    m_pMSMQInterface = CQueueForwarder::NewSendQueue(stQueueInfo);
    return 0;
}

int16_t CSpecificSendRecMSMQWrapper::CleanUp() {
    delete m_pMSMQInterface;
    m_pMSMQInterface = nullptr;
    delete m_pAsyncReceiveQueue;
    m_pAsyncReceiveQueue = nullptr;
    return 0;
}

int16_t CSpecificSendRecMSMQWrapper::GetQueueOpenedReason(int32_t& nReason) {
    nReason = m_nQueueOpenedReason;
    return 0;
}

CSpecificMSMQAsyncReceiveQueue* CSpecificSendRecMSMQWrapper::GetSpecificMSMQAsyncReceiveQueue() {
    if (g_pcUtilityManager == nullptr) return nullptr;
    ErrorInfo rec(kClass, "GetSpecificMSMQAsyncReceiveQueue");
    auto* pQueue = dynamic_cast<CSpecificMSMQAsyncReceiveQueue*>(m_pAsyncReceiveQueue);
    if (pQueue == nullptr) {
        CUtilityManager::Report(rec, -9950, -499,
                                "GetSpecificMSMQAsyncReceiveQueue failed.(dynamic_cast failed)");
    }
    return pQueue;
}

int16_t CSpecificSendRecMSMQWrapper::SendMsgToQueue(const QMessage& cMessage) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "SendMsgToQueue");
    return CQueueForwarder::SendMsgToQueue(m_pMSMQInterface, rec, cMessage);
}

namespace {

// Both queues, the receive queue first, stopping at the first failure. call is a generic lambda.
template <typename Call>
int16_t ForwardToBoth(CSpecificSendRecMSMQWrapper& wrapper, CInterface* pReceive, CInterface* pSend,
                      ErrorInfo& rec, const char* szCallMessage, Call call) {
    int32_t nReason = 0;
    if (wrapper.GetQueueOpenedReason(nReason) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "GetQueueOpenedReason.");
        return -1;
    }
    if (nReason != MSMQQueueInfo::kOpenForSendNReceive) {
        CUtilityManager::Report(rec, -10000, -499, kReasonNotDefined);
        return -1;
    }
    if (CQueueForwarder::ToReceive(pReceive, rec, kReceiveCastFailed, szCallMessage, call) == -1) {
        return -1;
    }
    return CQueueForwarder::ToSend(pSend, rec, szCallMessage, call);
}

}  // namespace

int16_t CSpecificSendRecMSMQWrapper::OpenMSMQueue() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "OpenMSMQueue");
    return ForwardToBoth(*this, m_pAsyncReceiveQueue, m_pMSMQInterface, rec, "OpenMSMQueue.",
                         [](auto* pQueue) { return pQueue->OpenMSMQueue(); });
}

int16_t CSpecificSendRecMSMQWrapper::CloseMSMQueue() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "CloseMSMQueue");
    return ForwardToBoth(*this, m_pAsyncReceiveQueue, m_pMSMQInterface, rec, "CloseMSMQueue.",
                         [](auto* pQueue) { return pQueue->CloseMSMQueue(); });
}

int16_t CSpecificSendRecMSMQWrapper::GetQFullNamePath(char* szPath) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "GetQFullNamePath");
    return CQueueForwarder::ToReceive(
        m_pAsyncReceiveQueue, rec, kReceiveCastFailed, "GetQFullNamePath.",
        [szPath](auto* pQueue) { return pQueue->GetQFullNamePath(szPath); });
}

int16_t CSpecificSendRecMSMQWrapper::GetQIdentifierStr(std::string& strQKey) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "GetQIdentifierStr");
    return CQueueForwarder::ToReceive(
        m_pAsyncReceiveQueue, rec, "SpecificMSMQAsyncReceiveQueue is null.(dynamic_cast failed)",
        "GetQCommsKeyID.",
        [&strQKey](auto* pQueue) { return pQueue->GetQIdentifierStr(strQKey); });
}

int16_t CSpecificSendRecMSMQWrapper::GetQConnectionInfo(MSMQQueueInfo& stQueueInfo) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "GetQConnectionInfo");
    return CQueueForwarder::ToReceive(
        m_pAsyncReceiveQueue, rec, kReceiveCastFailed, "GetQConnectionInfo.",
        [&stQueueInfo](auto* pQueue) { return pQueue->GetQConnectionInfo(stQueueInfo); });
}
