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
    if (g_pcUtilityManager == nullptr) return StatusInfo::Failure();
    ErrorInfo rec("CProcessorDrainer", "DoSpecificProcessing");
    if (pMessage == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "Parameter null.");
        return StatusInfo::Failure();
    }
    if (m_pMTProcessor == nullptr) {
        CUtilityManager::Report(rec, -10000, -499, "Parameter null.");
        return StatusInfo::Failure();
    }
    if (m_pMTProcessor->DoSpecificProcessing(pMessage).nStatus == -1) {
        CUtilityManager::Report(rec, -10000, -497, "DoSpecificProcessing failed.");
        return StatusInfo::Failure();
    }
    return StatusInfo::Success();
}

StatusInfo CProcessorDrainer::DeleteSpecificMessage(void* pMessage) {
    if (g_pcUtilityManager == nullptr) return StatusInfo::Failure();
    ErrorInfo rec("CProcessorDrainer", "DeleteSpecificMessage");
    if (pMessage == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "Parameter null.");
        return StatusInfo::Failure();
    }
    if (m_pMTProcessor == nullptr) {
        CUtilityManager::Report(rec, -10000, -499, "Parameter null.");
        return StatusInfo::Failure();
    }
    if (m_pMTProcessor->DeleteSpecificMessage(pMessage).nStatus == -1) {
        CUtilityManager::Report(rec, -10000, -497, "DeleteSpecificMessage failed");
        return StatusInfo::Failure();
    }
    return StatusInfo::Success();
}
