#include "drainers/CProcessorDrainer.h"

#include "drainers/CMTProcessor.h"
#include "logging/CUtilityManager.h"

CProcessorDrainer::CProcessorDrainer(CMTProcessor* pMTProcessor) {
    InitialiseDataMembers(pMTProcessor);
}

CProcessorDrainer::~CProcessorDrainer() { EndDrainerNFreeStore(); }

int16_t CProcessorDrainer::InitialiseDataMembers(CMTProcessor* pMTProcessor) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CProcessorDrainer", "InitialiseDataMembers");
    if (pMTProcessor == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "Parameter null.");
        return -1;
    }
    m_pMTProcessor = pMTProcessor;
    return 0;
}

StatusInfo CProcessorDrainer::DoSpecificProcessing(void* pMessage) {
    return ForwardToProcessor("DoSpecificProcessing", pMessage, &CMTProcessor::DoSpecificProcessing,
                              "DoSpecificProcessing failed.");
}

StatusInfo CProcessorDrainer::DeleteSpecificMessage(void* pMessage) {
    return ForwardToProcessor("DeleteSpecificMessage", pMessage,
                              &CMTProcessor::DeleteSpecificMessage, "DeleteSpecificMessage failed");
}

bool CProcessorDrainer::IsReusableMessage(void* pMessage) {
    return m_pMTProcessor != nullptr && pMessage != nullptr && m_pMTProcessor->IsReusableMessage(pMessage);
}

void CProcessorDrainer::WarmSpare(void* pSpare) {
    if (m_pMTProcessor != nullptr && pSpare != nullptr) m_pMTProcessor->WarmSpare(pSpare);
}

bool CProcessorDrainer::IsKeptAfterProcessing(void* pMessage) {
    return m_pMTProcessor != nullptr && pMessage != nullptr && m_pMTProcessor->IsKeptAfterProcessing(pMessage);
}

uint32_t CProcessorDrainer::SettleKept(std::vector<void*>& vRelease, keelway::platform::AutoResetEvent* pWake,
                                       bool bAbandon) {
    return m_pMTProcessor == nullptr ? kNoSettleWait : m_pMTProcessor->SettleKept(vRelease, pWake, bAbandon);
}

bool CProcessorDrainer::KeepsAny() { return m_pMTProcessor != nullptr && m_pMTProcessor->KeepsAny(); }

StatusInfo CProcessorDrainer::ForwardToProcessor(const char* szFunction, void* pMessage,
                                                 StatusInfo (CMTProcessor::*pfnStep)(void*),
                                                 const char* szStepFailed) {
    if (g_pcUtilityManager == nullptr) return StatusInfo::Failure();
    ErrorInfo rec("CProcessorDrainer", szFunction);
    if (pMessage == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "Parameter null.");
        return StatusInfo::Failure();
    }
    if (m_pMTProcessor == nullptr) {
        CUtilityManager::Report(rec, -10000, -499, "Parameter null.");
        return StatusInfo::Failure();
    }
    if ((m_pMTProcessor->*pfnStep)(pMessage).nStatus == -1) {
        CUtilityManager::Report(rec, -10000, -497, szStepFailed);
        return StatusInfo::Failure();
    }
    return StatusInfo::Success();
}
