#include "routing/CEntityInfoManagerTS.h"

#include <cctype>
#include <cstring>

#include "logging/CUtilityManager.h"
#include "platform/ScopedLock.h"
#include "routing/CEntityDetails.h"
#include "routing/FixedText.h"

using keelway::platform::ScopedLock;
using routing_text::StripBlanks;

namespace {

const char* const kClassName = "CEntityInfoManagerTS";

std::string EntityKey(const EntityInfo& stEntityInfo) {
    const char* szCode = stEntityInfo.m_szEntityCode;
    return StripBlanks(std::string(szCode, strnlen(szCode, sizeof(stEntityInfo.m_szEntityCode))));
}

}  // namespace

CEntityInfoManagerTS::CEntityInfoManagerTS() : m_hashEntities(10), m_hashRealTimeEntities(10) {
    m_nMapState.store(kStateConstructed);
    if (InitializeDataMember() == -1 && g_pcUtilityManager != nullptr) {
        ErrorInfo rec(kClassName, "CEntityInfoManagerTS");
        CUtilityManager::Report(rec, -10000, -499, "InitializeDataMember Failed.");
    }
}

CEntityInfoManagerTS::~CEntityInfoManagerTS() {
    if (g_pcUtilityManager != nullptr && CleanUp() == -1) {
        ErrorInfo rec(kClassName, "~CEntityInfoManagerTS");
        CUtilityManager::Report(rec, -9923, -499, "Cleanup Failed.");
    }
    // Whatever the clean-up could not take (no utility manager) is still ours to free.
    for (CThreadSafeHash* pHash : {&m_hashEntities, &m_hashRealTimeEntities}) {
        auto pos = pHash->GetStartPosition();
        while (!pos.IsEmpty()) {
            std::string strKey;
            void* pValue = nullptr;
            if (!pHash->GetNextAssoc(pos, strKey, pValue)) break;
            delete static_cast<CEntityDetails*>(pValue);
        }
        pHash->RemoveAll();
    }
}

int16_t CEntityInfoManagerTS::InitializeDataMember() {
    if (g_pcUtilityManager == nullptr) return -1;
    ScopedLock lock(m_csMapState);
    m_nMapState.store(kStateInitialised);
    return 0;
}

int16_t CEntityInfoManagerTS::SetSynchronizationStarted() {
    if (g_pcUtilityManager == nullptr) return -1;
    ScopedLock lock(m_csMapState);
    m_nMapState.store(kStateSyncStarted);
    return 0;
}

int16_t CEntityInfoManagerTS::SetSynchronizationCompleted() {
    if (g_pcUtilityManager == nullptr) return -1;
    ScopedLock lock(m_csMapState);
    m_nMapState.store(kStateSyncCompleted);
    return 0;
}

int16_t CEntityInfoManagerTS::BuildEntity2RecoveryIDMapFramework(const EntityInfo& stEntityInfo) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "BuildEntity2RecoveryIDMapFramework");
    const uint32_t nState = m_nMapState.load();
    if (nState == kStateSyncStarted) {
        if (AddEntityDetailsWithoutLock(stEntityInfo) == -1) {
            CUtilityManager::Report(rec, -10000, -499, "AddEntityDetailsWithoutLock failed.");
            return -1;
        }
    } else if (nState == kStateSyncCompleted) {
        if (AddEntityDetailsWithLock(stEntityInfo) == -1) {
            CUtilityManager::Report(rec, -10000, -499, "AddEntityDetailsWithLock failed.");
            return -1;
        }
    } else {
        CUtilityManager::Report(rec, -10000, -499, "Error in InitializeDataMember.");
        return -1;
    }
    return 0;
}

int16_t CEntityInfoManagerTS::AddEntityDetailsWithoutLock(const EntityInfo& stEntityInfo) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "AddEntityDetailsWithoutLock");
    // The manager's lock all the same: an add that read the state just before the end of the
    // synchronisation races a real-time add of the same code, and only one may win.
    ScopedLock lock(m_csEntityManager);
    return AddEntityDetailsTo(m_hashEntities, rec, stEntityInfo, "GetEntityDetails Failed.",
                              "Element already in map.");
}

int16_t CEntityInfoManagerTS::AddEntityDetailsWithLock(const EntityInfo& stEntityInfo) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "AddEntityDetailsWithLock");
    // Held across the duplicate check and the insert, so two adds of one code cannot both win.
    ScopedLock lock(m_csEntityManager);
    return AddEntityDetailsTo(m_hashRealTimeEntities, rec, stEntityInfo,
                              "Error in GetEntityDetails.", "Error already in map.");
}

int16_t CEntityInfoManagerTS::AddEntityDetailsTo(CThreadSafeHash& hash, ErrorInfo& rec,
                                                 const EntityInfo& stEntityInfo,
                                                 const char* szLookupFailed,
                                                 const char* szAlreadyHeld) {
    const std::string strKey = EntityKey(stEntityInfo);
    if (strKey.empty()) {
        CUtilityManager::Report(rec, -10000, -499, "Entity Code is empty.");
        return -1;
    }
    CEntityDetails* pFound = nullptr;
    if (GetEntityDetails(strKey, pFound) == -1) {
        CUtilityManager::Report(rec, -10000, -499, szLookupFailed);
        return -1;
    }
    if (pFound != nullptr) {
        CUtilityManager::Report(rec, -10000, -499, szAlreadyHeld);
        return -1;
    }
    auto* pDetails = new CEntityDetails(stEntityInfo);
    if (!hash.SetAt(strKey, pDetails)) {
        delete pDetails;
        return -1;
    }
    return 0;
}

int16_t CEntityInfoManagerTS::GetEntityDetails(const std::string& strKey, CEntityDetails*& pDetails) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "GetEntityDetails");
    if (GetRecoveryIDWithoutLock(strKey, pDetails) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "GetRecoveryIDWithLock Failed.");
        return -1;
    }
    if (pDetails != nullptr) return 0;
    if (GetRecoveryIDWithLock(strKey, pDetails) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "GetRecoveryIDWithLock Failed.");
        return -1;
    }
    return 0;
}

int16_t CEntityInfoManagerTS::GetRecoveryIDWithoutLock(const std::string& strKey,
                                                       CEntityDetails*& pDetails) {
    if (g_pcUtilityManager == nullptr) return -1;
    pDetails = nullptr;
    void* pValue = nullptr;
    if (m_hashEntities.Lookup(strKey, pValue)) pDetails = static_cast<CEntityDetails*>(pValue);
    return 0;
}

int16_t CEntityInfoManagerTS::GetRecoveryIDWithLock(const std::string& strKey,
                                                    CEntityDetails*& pDetails) {
    if (g_pcUtilityManager == nullptr) return -1;
    ScopedLock lock(m_csEntityManager);
    pDetails = nullptr;
    void* pValue = nullptr;
    if (m_hashRealTimeEntities.Lookup(strKey, pValue)) {
        pDetails = static_cast<CEntityDetails*>(pValue);
    }
    return 0;
}

int16_t CEntityInfoManagerTS::GetRecoverykeyFromEntityId(const std::string& strEntityCode,
                                                         int16_t& nRecoveryID) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "GetRecoverykeyFromEntityId");
    CEntityDetails* pDetails = nullptr;
    if (GetRecoveryIDWithoutLock(strEntityCode, pDetails) == 0 && pDetails != nullptr) {
        if (pDetails->GetRecoveryID(nRecoveryID) == -1) {
            CUtilityManager::Report(rec, -10000, -499, "GetRecoveryID Failed.");
            return -1;
        }
        return 0;
    }
    if (GetRecoveryIDWithLock(strEntityCode, pDetails) == -1 || pDetails == nullptr) {
        CUtilityManager::Report(rec, -10000, -499, "Error in GetRecoveryIDWithLock.");
        return -1;
    }
    if (pDetails->GetRecoveryID(nRecoveryID) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "Error in GetRecoveryID.");
        return -1;
    }
    return 0;
}

int16_t CEntityInfoManagerTS::CleanUp() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "CleanUp");
    int16_t nResult = 0;
    if (CleanMap() == -1) {
        CUtilityManager::Report(rec, -10000, -498, "CleanMap failed.");
        nResult = -1;
    }
    if (CleanRealTimeMap() == -1) {
        CUtilityManager::Report(rec, -10000, -498, "CleanRealTime failed.");
        nResult = -1;
    }
    return nResult;
}

int16_t CEntityInfoManagerTS::CleanMap() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "CleanMap");
    return CleanOneMap(m_hashEntities, rec);
}

int16_t CEntityInfoManagerTS::CleanRealTimeMap() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "CleanRealTimeMap");
    return CleanOneMap(m_hashRealTimeEntities, rec);
}

int16_t CEntityInfoManagerTS::CleanOneMap(CThreadSafeHash& hash, ErrorInfo& rec) {
    ScopedLock lock(m_csEntityManager);
    auto pos = hash.GetStartPosition();
    while (!pos.IsEmpty()) {
        std::string strKey;
        void* pValue = nullptr;
        if (!hash.GetNextAssoc(pos, strKey, pValue)) break;
        if (pValue == nullptr) {
            CUtilityManager::Report(rec, -9922, -498, "Interface not found in map.");
            continue;
        }
        delete static_cast<CEntityDetails*>(pValue);
        if (!hash.RemoveKey(strKey)) {
            CUtilityManager::Report(rec, -9922, -498, "Interface not found in map.");
        }
    }
    return 0;
}
