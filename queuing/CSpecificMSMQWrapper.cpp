#include "queuing/CSpecificMSMQWrapper.h"

#include <cstring>

#include "logging/CUtilityManager.h"
#include "queuing/CInterface.h"
#include "queuing/CQueueForwarder.h"
#include "queuing/CSpecMSMQSendQueue.h"
#include "queuing/CSpecificMSMQAsyncReceiveQueue.h"

namespace {
constexpr const char* kClass = "CSpecificMSMQWrapper";
constexpr const char* kReceiveCastFailed = CQueueForwarder::kReceiveCastFailed;
constexpr const char* kReasonNotDefined = CQueueForwarder::kReasonNotDefined;
}  // namespace

CSpecificMSMQWrapper::CSpecificMSMQWrapper(const MSMQQueueInfo& stQueueInfo) {
    if (InitializeDataMember(stQueueInfo) == -1) {
        ErrorInfo rec(kClass, "CSpecificMSMQWrapper");
        CUtilityManager::Report(rec, -10000, -499, "InitializeDataMember.");
    }
}

CSpecificMSMQWrapper::~CSpecificMSMQWrapper() {
    CleanUp();
}

int16_t CSpecificMSMQWrapper::InitializeDataMember(const MSMQQueueInfo& stQueueInfo) {
    ErrorInfo rec(kClass, "InitializeDataMember");
    m_nQueueOpenedReason = stQueueInfo.m_nQOpenReason;
    if (m_nQueueOpenedReason == MSMQQueueInfo::kOpenForReceive) {
        m_pMSMQInterface = new CSpecificMSMQAsyncReceiveQueue(stQueueInfo);
    } else if (m_nQueueOpenedReason == MSMQQueueInfo::kOpenForSend) {
        m_pMSMQInterface = CQueueForwarder::NewSendQueue(stQueueInfo);
    } else {
        CUtilityManager::Report(rec, -10000, -499, kReasonNotDefined);
        return -1;
    }
    return 0;
}

int16_t CSpecificMSMQWrapper::CleanUp() {
    delete m_pMSMQInterface;
    m_pMSMQInterface = nullptr;
    return 0;
}

int16_t CSpecificMSMQWrapper::GetQueueOpenedReason(int32_t& nReason) {
    nReason = m_nQueueOpenedReason;
    return 0;
}

int16_t CSpecificMSMQWrapper::SendMsgToQueue(const QMessage& cMessage) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "SendMsgToQueue");
    return CQueueForwarder::SendMsgToQueue(m_pMSMQInterface, rec, cMessage);
}

int16_t CSpecificMSMQWrapper::TrySendMsgToQueue(const QMessage& cMessage, keelway::mq::MqResult& nResult) {
    nResult = keelway::mq::kMqOk;
    auto* pQueue = dynamic_cast<CSpecMSMQSendQueue*>(m_pMSMQInterface);
    return pQueue == nullptr ? -1 : pQueue->TrySendMsgToQ(cMessage, nResult);
}

keelway::mq::MqResult CSpecificMSMQWrapper::LastSendResult() {
    auto* pQueue = dynamic_cast<CSpecMSMQSendQueue*>(m_pMSMQInterface);
    return pQueue == nullptr ? keelway::mq::kMqOk : pQueue->LastSendResult();
}

bool CSpecificMSMQWrapper::IsOpenForSend() {
    auto* pQueue = dynamic_cast<CSpecMSMQSendQueue*>(m_pMSMQInterface);
    return pQueue != nullptr && pQueue->IsOpenNow();
}

int32_t CSpecificMSMQWrapper::SettleSends(keelway::platform::AutoResetEvent* pWake, uint64_t& nLost,
                                          keelway::mq::MqResult& nFailure) {
    nLost = 0;
    nFailure = keelway::mq::kMqOk;
    auto* pQueue = dynamic_cast<CSpecMSMQSendQueue*>(m_pMSMQInterface);
    return pQueue == nullptr ? 1 : pQueue->SettleSends(pWake, nLost, nFailure);
}

void CSpecificMSMQWrapper::EndSendOutage() {
    auto* pQueue = dynamic_cast<CSpecMSMQSendQueue*>(m_pMSMQInterface);
    if (pQueue != nullptr) pQueue->EndOutage();
}

void CSpecificMSMQWrapper::ReportSendCause(keelway::mq::MqResult nResult) {
    if (g_pcUtilityManager == nullptr) return;
    auto* pQueue = dynamic_cast<CSpecMSMQSendQueue*>(m_pMSMQInterface);
    if (pQueue != nullptr) pQueue->ReportCommitCause(nResult);
}

namespace {

// The forwarding operations share one shape: pick the queue object by the open reason, call
// the operation of the same name on it (call is a generic lambda), log the call message on -1.
template <typename Call>
int16_t Forward(CSpecificMSMQWrapper& wrapper, CInterface* pInterface, ErrorInfo& rec,
                const char* szReceiveCastMessage, const char* szCallMessage, Call call) {
    int32_t nReason = 0;
    if (wrapper.GetQueueOpenedReason(nReason) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "GetQueueOpenedReason.");
        return -1;
    }
    if (nReason == MSMQQueueInfo::kOpenForReceive) {
        return CQueueForwarder::ToReceive(pInterface, rec, szReceiveCastMessage, szCallMessage,
                                          call);
    }
    if (nReason == MSMQQueueInfo::kOpenForSend) {
        return CQueueForwarder::ToSend(pInterface, rec, szCallMessage, call);
    }
    CUtilityManager::Report(rec, -10000, -499, kReasonNotDefined);
    return -1;
}

}  // namespace

int16_t CSpecificMSMQWrapper::OpenMSMQueue() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "OpenMSMQueue");
    return Forward(*this, m_pMSMQInterface, rec, kReceiveCastFailed, "OpenMSMQueue.",
                   [](auto* pQueue) { return pQueue->OpenMSMQueue(); });
}

int16_t CSpecificMSMQWrapper::CloseMSMQueue() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "CloseMSMQueue");
    return Forward(*this, m_pMSMQInterface, rec, kReceiveCastFailed, "CloseMSMQueue.",
                   [](auto* pQueue) { return pQueue->CloseMSMQueue(); });
}

int16_t CSpecificMSMQWrapper::GetQFullNamePath(char* szPath) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "GetQFullNamePath");
    return Forward(*this, m_pMSMQInterface, rec, kReceiveCastFailed, "GetQFullNamePath.",
                   [szPath](auto* pQueue) { return pQueue->GetQFullNamePath(szPath); });
}

int16_t CSpecificMSMQWrapper::GetQIdentifierStr(std::string& strQKey) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "GetQIdentifierStr");
    return Forward(*this, m_pMSMQInterface, rec,
                   "SpecificMSMQAsyncReceiveQueue is null.(dynamic_cast failed)",
                   "GetQCommsKeyID.",
                   [&strQKey](auto* pQueue) { return pQueue->GetQIdentifierStr(strQKey); });
}

int16_t CSpecificMSMQWrapper::GetQConnectionInfo(MSMQQueueInfo& stQueueInfo) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "GetQConnectionInfo");
    return Forward(*this, m_pMSMQInterface, rec, kReceiveCastFailed, "GetQConnectionInfo.",
                   [&stQueueInfo](auto* pQueue) { return pQueue->GetQConnectionInfo(stQueueInfo); });
}

int16_t CSpecificMSMQWrapper::ReceiveMsgFromQueue(MSMQMsgReceived* pMsgReceived) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "ReceiveMsgFromQueue");
    if (m_pMSMQInterface == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "MSMQInterface is null.");
        return -1;
    }
    return CQueueForwarder::ToReceive(
        m_pMSMQInterface, rec, kReceiveCastFailed, "ReceiveFromQueue.",
        [pMsgReceived](auto* pQueue) { return pQueue->ReceiveFromQueue(pMsgReceived); });
}
