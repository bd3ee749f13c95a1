#include "queuing/CQPathValidatorNStatusManager.h"

#include <cstring>

#include "containers/CThreadSafeHash.h"
#include "logging/CUtilityManager.h"
#include "platform/ScopedLock.h"
#include "queuing/CQueueText.h"

using keelway::platform::ScopedLock;

namespace {
constexpr const char* kClass = "CQPathValidatorNStatusManager";
}

CQPathValidatorNStatusManager::CQPathValidatorNStatusManager()
    : m_hashPathStatus(new CThreadSafeHash(10)) {}

CQPathValidatorNStatusManager::~CQPathValidatorNStatusManager() {
    if (CleanMap() == -1) {
        ErrorInfo rec(kClass, "~CQPathValidatorNStatusManager");
        CUtilityManager::Report(rec, -10000, -499, "CleanMap.");
    }
    // Without a utility manager CleanMap does nothing; the records are still ours to free.
    CThreadSafeHash::Position pos = m_hashPathStatus->GetStartPosition();
    std::string strKey;
    void* pValue = nullptr;
    while (!pos.IsEmpty() && m_hashPathStatus->GetNextAssoc(pos, strKey, pValue)) {
        delete static_cast<MSMQPathNStatusInfo*>(pValue);
        m_hashPathStatus->RemoveKey(strKey);
    }
}

int32_t CQPathValidatorNStatusManager::CheckPathValidity(const char* szQPath) {
    if (g_pcUtilityManager == nullptr) return 0;
    ErrorInfo rec(kClass, "CheckPathValidity");
    if (!CQueueText::Contains(szQPath, "private$") && !CQueueText::Contains(szQPath, "Private$")) {
        CUtilityManager::Report(rec, -10000, -498, "Invalid Q path.");
        return 0;
    }
    if (!CQueueText::Contains(szQPath, "DIRECT=TCP:") &&
        !CQueueText::Contains(szQPath, "DIRECT=OS:")) {
        CUtilityManager::Report(rec, -10000, -498, "Invalid Q path.");
        return 0;
    }
    return 1;
}

int32_t CQPathValidatorNStatusManager::IsQStatusInfoPresent(const char* szQPath) {
    if (g_pcUtilityManager == nullptr) return 0;
    ErrorInfo rec(kClass, "IsQStatusInfoPresent");
    MSMQPathNStatusInfo* pInfo = nullptr;
    if (GetQStatusInfo(CQueueText::Strip(szQPath), pInfo) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "Get interface from map error.");
        return 0;
    }
    return pInfo != nullptr ? 1 : 0;
}

int16_t CQPathValidatorNStatusManager::BuildNAddQStatusInfo(const MSMQPathNStatusInfo& stPathNStatus) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "BuildNAddQStatusInfo");
    ScopedLock lock(m_csPathStatus);
    const std::string strPath = CQueueText::Strip(stPathNStatus.m_szQPath);
    MSMQPathNStatusInfo* pInfo = nullptr;
    if (GetQStatusInfo(strPath, pInfo) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "Get interface from map error.");
        return -1;
    }
    if (pInfo != nullptr) {
        CUtilityManager::Report(rec, -10000, -499, "Queue info Already present.");
        return -1;
    }
    auto* pNew = new MSMQPathNStatusInfo();
    CQueueText::CopyText(pNew->m_szQPath, sizeof(pNew->m_szQPath), stPathNStatus.m_szQPath);
    pNew->m_nQStatus = stPathNStatus.m_nQStatus;
    if (!m_hashPathStatus->SetAt(strPath, pNew)) {
        delete pNew;
        CUtilityManager::Report(rec, -10000, -499, "Queue info not added.");
        return -1;
    }
    return 0;
}

int16_t CQPathValidatorNStatusManager::GetQStatus(const char* szQPath, int32_t& nStatus) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "GetQStatus");
    ScopedLock lock(m_csPathStatus);
    MSMQPathNStatusInfo* pInfo = nullptr;
    if (GetQStatusInfo(CQueueText::Strip(szQPath), pInfo) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "GetQStatusInfo error.");
        return -1;
    }
    if (pInfo == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "MSMQPathNStatusInfo null.");
        return -1;
    }
    nStatus = pInfo->m_nQStatus;
    return 0;
}

int16_t CQPathValidatorNStatusManager::SetQStatus(const char* szQPath, int32_t nStatus) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "SetQStatus");
    ScopedLock lock(m_csPathStatus);
    MSMQPathNStatusInfo* pInfo = nullptr;
    if (GetQStatusInfo(CQueueText::Strip(szQPath), pInfo) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "Get interface from map error.");
        return -1;
    }
    if (pInfo == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "MSMQPathNStatusInfo null.");
        return -1;
    }
    pInfo->m_nQStatus = nStatus;
    return 0;
}

int16_t CQPathValidatorNStatusManager::GetQStatusInfo(const std::string& strQPath,
                                                      MSMQPathNStatusInfo*& pInfo) {
    if (g_pcUtilityManager == nullptr) return -1;
    ScopedLock lock(m_csPathStatus);
    pInfo = nullptr;
    void* pValue = nullptr;
    if (m_hashPathStatus->Lookup(strQPath, pValue)) pInfo = static_cast<MSMQPathNStatusInfo*>(pValue);
    return 0;
}

int16_t CQPathValidatorNStatusManager::CleanMap() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "CleanMap");
    ScopedLock lock(m_csPathStatus);
    CThreadSafeHash::Position pos = m_hashPathStatus->GetStartPosition();
    while (!pos.IsEmpty()) {
        std::string strKey;
        void* pValue = nullptr;
        if (!m_hashPathStatus->GetNextAssoc(pos, strKey, pValue)) break;
        if (pValue == nullptr) {
            CUtilityManager::Report(rec, -10000, -498, "Interface not found in map.");
            continue;
        }
        delete static_cast<MSMQPathNStatusInfo*>(pValue);
        if (!m_hashPathStatus->RemoveKey(strKey)) {
            CUtilityManager::Report(rec, -10000, -498, "Interface not found in map.");
        }
    }
    return 0;
}
