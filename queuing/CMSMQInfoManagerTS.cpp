#include "queuing/CMSMQInfoManagerTS.h"

#include <cstring>

#include "containers/CThreadSafeHash.h"
#include "logging/CUtilityManager.h"
#include "platform/ScopedLock.h"
#include "queuing/CQPathValidatorNStatusManager.h"
#include "queuing/CQueueText.h"
#include "queuing/CSpecificMSMQWrapper.h"
#include "queuing/CSpecificSendRecMSMQWrapper.h"
#include "queuing/MSMQPathNStatusInfo.h"

using keelway::platform::ScopedLock;

namespace {
constexpr const char* kClass = "CMSMQInfoManagerTS";

void* LookupIn(const CThreadSafeHash& map, const char* szQKey) {
    void* pValue = nullptr;
    if (!map.Lookup(CQueueText::Strip(szQKey), pValue)) return nullptr;
    return pValue;
}

// Frees every wrapper of the map and removes its entry; with pRec, a null entry is reported and
// left, and so is an entry that cannot be removed.
template <typename TWrapper>
void FreeWrappers(CThreadSafeHash& map, ErrorInfo* pRec) {
    std::string strKey;
    void* pValue = nullptr;
    CThreadSafeHash::Position pos = map.GetStartPosition();
    while (!pos.IsEmpty() && map.GetNextAssoc(pos, strKey, pValue)) {
        if (pValue == nullptr && pRec != nullptr) {
            CUtilityManager::Report(*pRec, -10000, -498, "Interface not found in map.");
            continue;
        }
        delete static_cast<TWrapper*>(pValue);
        if (!map.RemoveKey(strKey) && pRec != nullptr) {
            CUtilityManager::Report(*pRec, -10000, -498, "Interface not found in map.");
        }
    }
}

// Calls step(wrapper) for each send-or-receive wrapper of the map; a null entry is reported and
// passed over; -1 as soon as step returns false (step logs its own failure).
template <typename Step>
int16_t ForEachWrapper(CThreadSafeHash& map, ErrorInfo& rec, Step step) {
    std::string strKey;
    void* pValue = nullptr;
    CThreadSafeHash::Position pos = map.GetStartPosition();
    while (!pos.IsEmpty() && map.GetNextAssoc(pos, strKey, pValue)) {
        if (pValue == nullptr) {
            CUtilityManager::Report(rec, -10000, -498, "Interface not found in map.");
            continue;
        }
        if (!step(*static_cast<CSpecificMSMQWrapper*>(pValue))) return -1;
    }
    return 0;
}
}  // namespace

CMSMQInfoManagerTS::CMSMQInfoManagerTS()
    : m_hashQueueInfo(new CThreadSafeHash(10)), m_hashSendRecQueueInfo(new CThreadSafeHash(10)) {
    if (InitializeDataMember() == -1) {
        ErrorInfo rec(kClass, "CMSMQInfoManagerTS");
        CUtilityManager::Report(rec, -10000, -499, "InitializeDataMember error.");
    }
}

CMSMQInfoManagerTS::~CMSMQInfoManagerTS() {
    if (CleanUp() == -1) {
        ErrorInfo rec(kClass, "~CMSMQInfoManagerTS");
        CUtilityManager::Report(rec, -10000, -499, "Clean up error.");
    }
    // Without a utility manager the clean-up does nothing; what is left is still ours to free.
    FreeWrappers<CSpecificMSMQWrapper>(*m_hashQueueInfo, nullptr);
    FreeWrappers<CSpecificSendRecMSMQWrapper>(*m_hashSendRecQueueInfo, nullptr);
    delete m_pQPathValidatorNStatusManager;
    m_pQPathValidatorNStatusManager = nullptr;
}

int16_t CMSMQInfoManagerTS::InitializeDataMember() {
    if (g_pcUtilityManager == nullptr) return -1;
    m_pQPathValidatorNStatusManager = new CQPathValidatorNStatusManager();
    return 0;
}

int16_t CMSMQInfoManagerTS::CleanUp() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "CleanUp");
    ScopedLock lock(m_csQueueInfo);
    if (CleanMap() == -1) {
        CUtilityManager::Report(rec, -10000, -498, "CleanMap failed.");
        return -1;
    }
    delete m_pQPathValidatorNStatusManager;
    m_pQPathValidatorNStatusManager = nullptr;
    return 0;
}

int16_t CMSMQInfoManagerTS::CleanMap() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "CleanMap");
    ScopedLock lock(m_csQueueInfo);
    FreeWrappers<CSpecificMSMQWrapper>(*m_hashQueueInfo, &rec);
    FreeWrappers<CSpecificSendRecMSMQWrapper>(*m_hashSendRecQueueInfo, &rec);
    return 0;
}

int16_t CMSMQInfoManagerTS::MapQKeyToQueueInfo(const MSMQQueueInfo& stQueueInfo) {
    if (g_pcUtilityManager == nullptr) return -1;
    CSpecificMSMQWrapper* pWrapper = nullptr;
    return MapQKeyInto(*m_hashQueueInfo, *m_hashSendRecQueueInfo, stQueueInfo,
                       "CSpecificMSMQWrapper is null.", pWrapper);
}

int16_t CMSMQInfoManagerTS::MapQKeyToQueueInfo(const MSMQQueueInfo& stQueueInfo,
                                               CSpecificSendRecMSMQWrapper*& pWrapper) {
    pWrapper = nullptr;
    if (g_pcUtilityManager == nullptr) return -1;
    return MapQKeyInto(*m_hashSendRecQueueInfo, *m_hashQueueInfo, stQueueInfo,
                       "CSpecificSendRecMSMQWrapper is null.", pWrapper);
}

// pWrapper is set once the new wrapper is in the map, even when its status then fails.
template <typename TWrapper>
int16_t CMSMQInfoManagerTS::MapQKeyInto(CThreadSafeHash& hashOwn, const CThreadSafeHash& hashOther,
                                        const MSMQQueueInfo& stQueueInfo, const char* szNotStored,
                                        TWrapper*& pWrapper) {
    ErrorInfo rec(kClass, "MapQKeyToQueueInfo");
    ScopedLock lock(m_csQueueInfo);
    if (m_pQPathValidatorNStatusManager == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "QPathValidatorNStatusManager null.");
        return -1;
    }
    if (m_pQPathValidatorNStatusManager->CheckPathValidity(stQueueInfo.m_szQPath) == 0) {
        CUtilityManager::Report(rec, -9950, -499, "CheckPathValidity failed.");
        return -1;
    }
    TWrapper* pFound = nullptr;
    if (GetQueueInfoFromQKey(stQueueInfo.m_szQKey, pFound) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "Get interface from map error.");
        return -1;
    }
    // A key is registered once, whichever of the two forms registered it.
    if (pFound != nullptr || LookupIn(hashOther, stQueueInfo.m_szQKey) != nullptr) {
        CUtilityManager::Report(rec, -10000, -499, "Queue info Already present.");
        return -1;
    }
    auto* pNew = new TWrapper(stQueueInfo);
    if (!hashOwn.SetAt(CQueueText::Strip(stQueueInfo.m_szQKey), pNew)) {
        delete pNew;
        CUtilityManager::Report(rec, -9950, -499, szNotStored);
        return -1;
    }
    pWrapper = pNew;
    if (BuildNAddStatusInfo(stQueueInfo.m_szQPath) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "BuildNAddStatusInfo failed.");
        return -1;
    }
    return 0;
}

int16_t CMSMQInfoManagerTS::BuildNAddStatusInfo(const char* szQPath) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "BuildNAddStatusInfo");
    if (m_pQPathValidatorNStatusManager == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, "QPathValidatorNStatusManager null.");
        return -1;
    }
    if (m_pQPathValidatorNStatusManager->IsQStatusInfoPresent(szQPath) == 1) return 0;
    MSMQPathNStatusInfo stInfo;
    CQueueText::CopyText(stInfo.m_szQPath, sizeof(stInfo.m_szQPath), szQPath);
    stInfo.m_nQStatus = MSMQPathNStatusInfo::kClosed;
    if (m_pQPathValidatorNStatusManager->BuildNAddQStatusInfo(stInfo) == -1) {
        CUtilityManager::Report(rec, -10000, -498, "BuildNAddQStatusInfo failed.");
        return -1;
    }
    return 0;
}

int16_t CMSMQInfoManagerTS::GetQueueInfoFromQKey(const char* szQKey, CSpecificMSMQWrapper*& pWrapper) {
    pWrapper = nullptr;
    if (g_pcUtilityManager == nullptr) return -1;
    pWrapper = static_cast<CSpecificMSMQWrapper*>(LookupIn(*m_hashQueueInfo, szQKey));
    return 0;
}

int16_t CMSMQInfoManagerTS::GetQueueInfoFromQKey(const char* szQKey,
                                                 CSpecificSendRecMSMQWrapper*& pWrapper) {
    pWrapper = nullptr;
    if (g_pcUtilityManager == nullptr) return -1;
    pWrapper = static_cast<CSpecificSendRecMSMQWrapper*>(LookupIn(*m_hashSendRecQueueInfo, szQKey));
    return 0;
}

CSpecificSendRecMSMQWrapper* CMSMQInfoManagerTS::GetSpecificSendRecMSMQWrapper(
    const std::string& strQKey) {
    if (g_pcUtilityManager == nullptr) return nullptr;
    ErrorInfo rec(kClass, "GetSpecificSendRecMSMQWrapper");
    CSpecificSendRecMSMQWrapper* pWrapper = nullptr;
    if (GetQueueInfoFromQKey(strQKey.c_str(), pWrapper) == -1) {
        CUtilityManager::Report(rec, -10000, -498, "GetQueueInfoFromQKey.");
        return nullptr;
    }
    return pWrapper;
}

int16_t CMSMQInfoManagerTS::OpenSpecificMSMQ(const char* szQKey) {
    if (g_pcUtilityManager == nullptr) return -1;
    CSpecificMSMQWrapper* pWrapper = nullptr;
    return OpenWrapper(szQKey, pWrapper);
}

int16_t CMSMQInfoManagerTS::OpenSpecificMSMQ(const char* szQKey,
                                             CSpecificSendRecMSMQWrapper*& pWrapper) {
    pWrapper = nullptr;
    if (g_pcUtilityManager == nullptr) return -1;
    return OpenWrapper(szQKey, pWrapper);
}

// pWrapper is set only when the queue is open and its status says so.
template <typename TWrapper>
int16_t CMSMQInfoManagerTS::OpenWrapper(const char* szQKey, TWrapper*& pWrapper) {
    ErrorInfo rec(kClass, "OpenSpecificMSMQ");
    ScopedLock lock(m_csQueueInfo);
    if (m_pQPathValidatorNStatusManager == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "QPathValidatorNStatusManager null.");
        return -1;
    }
    TWrapper* pFound = nullptr;
    if (GetQueueInfoFromQKey(szQKey, pFound) == -1) {
        CUtilityManager::Report(rec, -10000, -498, "GetQueueInfoFromQKey.");
        return -1;
    }
    if (pFound == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, "SpecificMSMQWrapper NULL.");
        return -1;
    }
    char szPath[257] = {};
    if (pFound->GetQFullNamePath(szPath) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "GetQFullNamePath failed.");
        return -1;
    }
    if (pFound->OpenMSMQueue() == -1) {
        CUtilityManager::Report(rec, -10000, -498, "OpenMSMQueue.");
        return -1;
    }
    if (m_pQPathValidatorNStatusManager->SetQStatus(szPath, MSMQPathNStatusInfo::kOpened) == -1) {
        CUtilityManager::Report(rec, -10000, -498, "SetQStatus failed.");
        return -1;
    }
    pWrapper = pFound;
    return 0;
}

int16_t CMSMQInfoManagerTS::CloseSpecificMSMQ(const char* szQKey) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "CloseSpecificMSMQ");
    ScopedLock lock(m_csQueueInfo);
    CSpecificMSMQWrapper* pWrapper = nullptr;
    if (GetQueueInfoFromQKey(szQKey, pWrapper) == -1) {
        CUtilityManager::Report(rec, -10000, -498, "GetQueueInfoFromQKey.");
        return -1;
    }
    if (pWrapper == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, "SpecificMSMQWrapper NULL.");
        return -1;
    }
    // Only a registry built without a utility manager lacks its validator.
    if (m_pQPathValidatorNStatusManager == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "QPathValidatorNStatusManager null.");
        return -1;
    }
    char szPath[257] = {};
    if (pWrapper->GetQFullNamePath(szPath) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "GetQFullNamePath failed.");
        return -1;
    }
    if (IsQAlreadyClosed(szPath) == 1) return 0;
    if (pWrapper->CloseMSMQueue() == -1) {
        CUtilityManager::Report(rec, -10000, -498, "CloseMSMQueue.");
        return -1;
    }
    if (m_pQPathValidatorNStatusManager->SetQStatus(szPath, MSMQPathNStatusInfo::kClosed) == -1) {
        CUtilityManager::Report(rec, -10000, -498, "SetQStatus.");
        return -1;
    }
    return 0;
}

int16_t CMSMQInfoManagerTS::OpenAllQueues() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "OpenAllQueues");
    ScopedLock lock(m_csQueueInfo);
    // A queue that does not open leaves the others to be opened.
    return ForEachWrapper(*m_hashQueueInfo, rec, [&rec](CSpecificMSMQWrapper& wrapper) {
        if (wrapper.OpenMSMQueue() == -1) {
            CUtilityManager::Report(rec, -10000, -498, "OpenMSMQueue.");
        }
        return true;
    });
}

int16_t CMSMQInfoManagerTS::CloseAllQueues() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "CloseAllQueues");
    ScopedLock lock(m_csQueueInfo);
    return ForEachWrapper(*m_hashQueueInfo, rec, [&rec](CSpecificMSMQWrapper& wrapper) {
        if (wrapper.CloseMSMQueue() != -1) return true;
        CUtilityManager::Report(rec, -10000, -498, "CloseMSMQueue.");
        return false;
    });
}

int16_t CMSMQInfoManagerTS::RemoveQueueInfoFromMap(const std::string& strQKey) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClass, "RemoveQueueInfoFromMap");
    ScopedLock lock(m_csQueueInfo);
    CSpecificMSMQWrapper* pWrapper = nullptr;
    if (GetQueueInfoFromQKey(strQKey.c_str(), pWrapper) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "Get interface from map error.");
        return -1;
    }
    if (pWrapper == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "Queue info is null.");
        return -1;
    }
    // The entry goes under the key it was found by (stripped), before the wrapper is freed, so
    // the map never holds a freed wrapper.
    if (!m_hashQueueInfo->RemoveKey(CQueueText::Strip(strQKey.c_str()))) {
        CUtilityManager::Report(rec, -10000, -499, "Interface not present.");
        return -1;
    }
    delete pWrapper;
    return 0;
}

int32_t CMSMQInfoManagerTS::IsQAlreadyOpened(const char* szQPath) {
    return HasQStatus("IsQAlreadyOpened", szQPath, MSMQPathNStatusInfo::kOpened);
}

int32_t CMSMQInfoManagerTS::IsQAlreadyClosed(const char* szQPath) {
    return HasQStatus("IsQAlreadyClosed", szQPath, MSMQPathNStatusInfo::kClosed);
}

int32_t CMSMQInfoManagerTS::HasQStatus(const char* szFunction, const char* szQPath,
                                       int32_t nStatus) {
    if (g_pcUtilityManager == nullptr) return 0;
    ErrorInfo rec(kClass, szFunction);
    if (m_pQPathValidatorNStatusManager == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "QPathValidatorNStatusManager null.");
        return 0;
    }
    int32_t nCurrent = 0;
    if (m_pQPathValidatorNStatusManager->GetQStatus(szQPath, nCurrent) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "GetQStatus failed.");
        return 0;
    }
    return nCurrent == nStatus ? 1 : 0;
}
