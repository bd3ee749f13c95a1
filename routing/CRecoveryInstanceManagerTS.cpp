#include "routing/CRecoveryInstanceManagerTS.h"

#include "logging/CUtilityManager.h"
#include "platform/ScopedLock.h"
#include "routing/CKeelwayController.h"
#include "routing/CRecoveryInstanceInfo.h"

using keelway::platform::ScopedLock;

CRecoveryInstanceManagerTS::CRecoveryInstanceManagerTS() : m_mapRecoveryInstances(10) {}

CRecoveryInstanceManagerTS::~CRecoveryInstanceManagerTS() {
    Cleanup();
    // Without a utility manager the clean-up above does nothing; the instances are still ours.
    ScopedLock lock(m_csManager);
    auto pos = m_mapRecoveryInstances.GetStartPosition();
    while (!pos.IsEmpty()) {
        int16_t nKey = 0;
        void* pValue = nullptr;
        if (!m_mapRecoveryInstances.GetNextAssoc(pos, nKey, pValue)) break;
        delete static_cast<CRecoveryInstanceInfo*>(pValue);
    }
    m_mapRecoveryInstances.RemoveAll();
    ClearPublishedInstances();
}

void CRecoveryInstanceManagerTS::PublishInstance(int16_t nRecoveryID,
                                                 CRecoveryInstanceInfo* pInstance) {
    const size_t nCount = m_nPublished.load(std::memory_order_relaxed);
    if (nCount == kPublishedSlots) {
        m_bPublishedOverflow.store(true, std::memory_order_release);
        return;
    }
    m_aPublished[nCount].nRecoveryID.store(nRecoveryID, std::memory_order_relaxed);
    m_aPublished[nCount].pInstance.store(pInstance, std::memory_order_relaxed);
    m_nPublished.store(nCount + 1, std::memory_order_release);
}

void CRecoveryInstanceManagerTS::ClearPublishedInstances() {
    m_nPublished.store(0, std::memory_order_release);
    m_bPublishedOverflow.store(false, std::memory_order_release);
}

int16_t CRecoveryInstanceManagerTS::AddRecoveryDetails(const KeelwayInfo& stKeelwayInfo,
                                                       CRecoveryInstanceInfo*& pDestination) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CRecoveryInstanceManagerTS", "AddRecoveryDetails");
    ScopedLock lock(m_csManager);

    CRecoveryInstanceInfo* pExisting = nullptr;
    if (GetRecoveryInstanceInfo(stKeelwayInfo.m_nRecoveryID, pExisting) == -1 || pExisting != nullptr) {
        CUtilityManager::Report(rec, -10000, -499, "Get interface from map error.");
        return -1;
    }

    auto* pInstance = new CRecoveryInstanceInfo(stKeelwayInfo);
    if (!m_mapRecoveryInstances.SetAt(stKeelwayInfo.m_nRecoveryID, pInstance)) {
        delete pInstance;
        CUtilityManager::Report(rec, -10000, -499, "Get interface from map error.");
        return -1;
    }

    // A failed binding leaves the instance in the map without a drainer. Published only after
    // the binding, so that a lookup that finds it also sees its drainer.
    const int16_t nAttached = AttachSendMessageDrainer(pInstance);
    PublishInstance(stKeelwayInfo.m_nRecoveryID, pInstance);
    if (nAttached == -1) {
        CUtilityManager::Report(rec, -10000, -499, "AttachSendMessageDrainer failed.");
        return -1;
    }

    if (stKeelwayInfo.m_nDefault == 1) pDestination = pInstance;
    return 0;
}

int16_t CRecoveryInstanceManagerTS::AttachSendMessageDrainer(CRecoveryInstanceInfo* pInstance) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CRecoveryInstanceManagerTS", "AttachSendMessageDrainer");
    if (g_pcKeelwayController == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "Global pointer g_pcKeelwayController is null.");
        return -1;
    }
    if (pInstance == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "RecoveryInstanceInfo null.");
        return -1;
    }
    CDrainer* pDrainer = nullptr;
    if (g_pcKeelwayController->GetNextQSendMessageDrainer(pDrainer) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "GetNextQSendMessageDrainer failed.");
        return -1;
    }
    if (pInstance->AttachSendMessageDrainer(pDrainer) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "AttachSendMessageDrainer failed.");
        return -1;
    }
    return 0;
}

int16_t CRecoveryInstanceManagerTS::GetRecoveryInstanceInfo(int16_t nRecoveryID,
                                                            CRecoveryInstanceInfo*& pInstance) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CRecoveryInstanceManagerTS", "GetRecoveryInstanceInfo");
    if (nRecoveryID <= 0) {
        CUtilityManager::Report(rec, -10000, -499, "Invalid RecoveryId.");
        return -1;
    }
    pInstance = nullptr;
    const size_t nCount = m_nPublished.load(std::memory_order_acquire);
    for (size_t i = 0; i < nCount; ++i) {
        if (m_aPublished[i].nRecoveryID.load(std::memory_order_relaxed) == nRecoveryID) {
            pInstance = m_aPublished[i].pInstance.load(std::memory_order_relaxed);
            return 0;
        }
    }
    if (!m_bPublishedOverflow.load(std::memory_order_acquire)) return 0;
    void* pValue = nullptr;
    if (m_mapRecoveryInstances.Lookup(nRecoveryID, pValue)) {
        pInstance = static_cast<CRecoveryInstanceInfo*>(pValue);
    }
    return 0;
}

int16_t CRecoveryInstanceManagerTS::SetRecoveryState(int16_t nRecoveryID, uint32_t nState) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CRecoveryInstanceInfoManagerTS", "SetRecoveryState");
    CRecoveryInstanceInfo* pInstance = nullptr;
    if (GetRecoveryInstanceInfo(nRecoveryID, pInstance) == -1) {
        CUtilityManager::Report(rec, -10000, -498, "GetRecoveryInfo failed.");
        return -1;
    }
    if (pInstance == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, "RecoveryInstanceInfo failed.");
        return -1;
    }
    return pInstance->SetRecoveryState(nState);
}

void CRecoveryInstanceManagerTS::Cleanup() {
    if (g_pcUtilityManager == nullptr) return;
    ErrorInfo rec("CRecoveryInstanceManagerTS", "Cleanup");
    if (CleanMap() == -1) CUtilityManager::Report(rec, -10000, -498, "CleanMap Failed.");
}

int16_t CRecoveryInstanceManagerTS::CleanMap() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CRecoveryInstanceManagerTS", "CleanMap");
    ScopedLock lock(m_csManager);
    ClearPublishedInstances();
    auto pos = m_mapRecoveryInstances.GetStartPosition();
    while (!pos.IsEmpty()) {
        int16_t nKey = 0;
        void* pValue = nullptr;
        if (!m_mapRecoveryInstances.GetNextAssoc(pos, nKey, pValue)) break;
        if (pValue == nullptr) {
            CUtilityManager::Report(rec, -10000, -498, "Interface not found in map.");
            continue;
        }
        delete static_cast<CRecoveryInstanceInfo*>(pValue);
        if (!m_mapRecoveryInstances.RemoveKey(nKey)) {
            CUtilityManager::Report(rec, -10000, -498, "Interface not found in map.");
        }
    }
    return 0;
}
