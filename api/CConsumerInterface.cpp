#include "api/CConsumerInterface.h"

#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <utility>

#include "api/CComponentStateManager.h"
#include "api/CParameterValidator.h"
#include "drainers/CInstanceStatistics.h"
#include "routing/ChannelInitInfo.h"
#include "logging/CUtilityManager.h"
#include "routing/CKeelwayController.h"
#include "routing/QMessage.h"

CConsumerInterface* g_pcConsumerInterface = nullptr;

namespace {

constexpr const char* kClassName = "CConsumerInterface";
constexpr const char* kLifelineLabel = "ZAZ_KEELWAY_LIFELINE";

// Copies at most maxChars characters of a fixed field into a zero-filled destination field.
void CopyText(char* szDest, size_t nDestBytes, const char* szSource, size_t nMaxChars) {
    std::memset(szDest, 0, nDestBytes);
    std::memcpy(szDest, szSource, strnlen(szSource, nMaxChars));
}

void CopyKeelwayInfo(KeelwayInfo& stDest, const KeelwayInfo& stSource) {
    CopyText(stDest.m_szKeelwayText, sizeof(stDest.m_szKeelwayText), stSource.m_szKeelwayText,
             sizeof(stDest.m_szKeelwayText) - 1);
    CopyText(stDest.m_szQueuePath, sizeof(stDest.m_szQueuePath), stSource.m_szQueuePath,
             sizeof(stDest.m_szQueuePath) - 1);
    stDest.m_nRecoveryID = stSource.m_nRecoveryID;
    stDest.m_nDefault = stSource.m_nDefault;
    stDest.m_nSpare = stSource.m_nSpare;
    stDest.m_nTransactionKind = stSource.m_nTransactionKind;
}

// The payload is a copy of the record's data, so nothing points into the host's record.
// The validator has bounded the length to the data area.
void FillPayload(QMessage& cMessage, const SendToKeelwayMsg& stRecord) {
    cMessage.m_cPayload.SetData(stRecord.m_byData, static_cast<uint32_t>(stRecord.m_nDataLength));
}

// The label fills the 20 characters of the field exactly; the field's last byte stays zero.
void SetLifelineLabel(QMessage& cMessage) {
    std::memset(cMessage.m_szLabel, 0, sizeof(cMessage.m_szLabel));
    std::memcpy(cMessage.m_szLabel, kLifelineLabel,
                strnlen(kLifelineLabel, sizeof(cMessage.m_szLabel) - 1));
}

// The decimal number at the start of the routing code's 6 characters (read to the field's end
// when it has no terminator); 0, which the controller refuses, when there is none or when it
// lies outside 1 to 32767 (it is never wrapped into another recovery ID).
int16_t ParseRecoveryID(const SendToKeelwayMsg& stRecord) {
    char szCode[sizeof(stRecord.m_szRoutingCode) + 1] = {};
    std::memcpy(szCode, stRecord.m_szRoutingCode,
                strnlen(stRecord.m_szRoutingCode, sizeof(stRecord.m_szRoutingCode)));
    const long nValue = std::strtol(szCode, nullptr, 10);
    return nValue >= 1 && nValue <= INT16_MAX ? static_cast<int16_t>(nValue) : 0;
}

// One of the three send routes: its function (in the error lines), its own text for a missing
// controller, whether the message carries the lifeline label, and the controller call.
struct SendRoute {
    const char* szFunction;
    const char* szNoController;
    bool bLifelineLabel;
    const char* szSendFailed;
    int16_t (*pfnSend)(CKeelwayController& cController, const SendToKeelwayMsg& stRecord,
                       QMessage& cMessage);
};

const SendRoute kSpecificRoute = {
    "BuildMsgNSendToSpecificRecovery", "KeelwayController is null.", false,
    "SendToSpecificKeelway failed.",
    [](CKeelwayController& cController, const SendToKeelwayMsg& stRecord, QMessage& cMessage) {
        return cController.SendToSpecificKeelway(ParseRecoveryID(stRecord), std::move(cMessage));
    }};

const SendRoute kDefaultRoute = {
    "BuildMsgNSendToAppropiateRecovery", "KeelwayController is null.", true,
    "SendToDefaultKeelway failed.",
    [](CKeelwayController& cController, const SendToKeelwayMsg&, QMessage& cMessage) {
        return cController.SendToDefaultKeelway(std::move(cMessage));
    }};

const SendRoute kNonTransRoute = {
    "BuildMsgNSendToNonTransRecovery", "KeelwayController is null(NonTransRecovery).", true,
    "SendToNonTransKeelway failed.",
    [](CKeelwayController& cController, const SendToKeelwayMsg&, QMessage& cMessage) {
        return cController.SendToNonTransKeelway(std::move(cMessage));
    }};

// Builds the message of the record and hands it to the controller by the route.
int16_t BuildMsgNSend(const SendToKeelwayMsg& stRecord, const SendRoute& stRoute) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, stRoute.szFunction);

    if (g_pcKeelwayController == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, stRoute.szNoController);
        return -1;
    }
    QMessage cMessage;
    FillPayload(cMessage, stRecord);
    if (stRoute.bLifelineLabel) SetLifelineLabel(cMessage);

    // The route takes the payload over (the store item owns it); what is left here goes now.
    const int16_t nResult = stRoute.pfnSend(*g_pcKeelwayController, stRecord, cMessage);
    cMessage.Release();
    if (nResult == -1) {
        CUtilityManager::Report(rec, -10000, -499, stRoute.szSendFailed);
        return -1;
    }
    return nResult;
}

}  // namespace

CConsumerInterface::CConsumerInterface() {
    if (g_pcUtilityManager == nullptr) return;
    m_pParameterValidator = new CParameterValidator();
    m_pComponentStateManager = new CComponentStateManager();
}

CConsumerInterface::~CConsumerInterface() {
    delete m_pComponentStateManager;
    m_pComponentStateManager = nullptr;
    delete m_pParameterValidator;
    m_pParameterValidator = nullptr;
}

int16_t CConsumerInterface::InitialiseKeelway(const ChannelInitialisationParameters* pRecord,
                                              uint32_t nSize) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "InitialiseKeelway");

    if (pRecord == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, "InitialisationParameters is null.");
        return -1;
    }
    if (m_pParameterValidator == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, "ParameterValidator obj is null.");
        return -1;
    }
    if (g_pcKeelwayController == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, "Global pointer g_pcKeelwayController is null.");
        return -1;
    }
    if (m_pComponentStateManager == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "ComponentStateManager null.");
        return -1;
    }
    if (m_pComponentStateManager->IsComponentStateUninitialized() == 0) {
        CUtilityManager::Report(rec, -10000, -499, "IsComponentStateUninitialized failed.");
        return -1;
    }
    if (m_pParameterValidator->IsValidInitialisationParameters(
            pRecord, static_cast<int32_t>(nSize)) == 0) {
        CUtilityManager::Report(rec, -9950, -498, "IsValidInitialisationParameters failed.");
        return -1;
    }

    ChannelInitInfo stInitInfo;
    for (int i = 0; i < KEELWAY_MAX_INSTANCES; ++i) {
        CopyKeelwayInfo(stInitInfo.m_stKeelwayInfo[i], pRecord->m_stKeelwayInfo[i]);
    }
    stInitInfo.m_nKeelwayCount = pRecord->m_nKeelwayCount;
    stInitInfo.m_nStartupTime = pRecord->m_nStartupTime;
    stInitInfo.m_nSendThreadCount = pRecord->m_nSendThreadCount;
    stInitInfo.m_nCompressionTechnique = pRecord->m_nCompressionTechnique;
    std::memcpy(stInitInfo.m_szLogFileName, pRecord->m_szLogFileName,
                sizeof(stInitInfo.m_szLogFileName) - 1);

    if (g_pcKeelwayController->InitializeKeelway(stInitInfo) == -1) {
        CUtilityManager::Report(rec, -9950, -498, "InitializeKeelway failed.");
        return -1;
    }
    if (m_pComponentStateManager->SetComponentStateInitialized() == -1) {
        CUtilityManager::Report(rec, -10000, -499, "SetComponentStateInitialized failed.");
        return -1;
    }
    return 0;
}

int16_t CConsumerInterface::SynchroniseKeelwayInfo(const SyncKeelwayMsg* pRecord, uint32_t nSize) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "SynchroniseKeelwayInfo");

    if (pRecord == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, "SynchroniseInfo null.");
        return -1;
    }
    if (m_pParameterValidator == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, "ParameterValidator obj is null.");
        return -1;
    }
    if (g_pcKeelwayController == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, "KeelwayController null.");
        return -1;
    }
    if (m_pParameterValidator->IsValidSyncParamter(pRecord, static_cast<int32_t>(nSize)) == 0) {
        CUtilityManager::Report(rec, -10000, -498, "IsValidSyncParamter failed.");
        return -1;
    }

    switch (pRecord->m_stHeader.m_nMsgCode) {
        case KEELWAY_MSG_SYNC_START:
            if (ProcessStartSynchronizeMsg() == -1) {
                CUtilityManager::Report(rec, -10000, -499, "ProcessStartSynchronizeMsg failed.");
                return -1;
            }
            return 0;
        case KEELWAY_MSG_SYNC_INFO:
            if (ProcessSynchronizeInfoMsg(pRecord, nSize) == -1) {
                CUtilityManager::Report(rec, -10000, -499, "ProcessSynchronizeInfoMsg failed.");
                return -1;
            }
            return 0;
        case KEELWAY_MSG_SYNC_END:
            if (ProcessEndSynchronizeMsg() == -1) {
                CUtilityManager::Report(rec, -10000, -499, "ProcessEndSynchronizeMsg failed.");
                return -1;
            }
            return 0;
        default:
            return -1;  // the validator admits no other code
    }
}

int16_t CConsumerInterface::ProcessStartSynchronizeMsg() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "ProcessStartSynchronizeMsg");

    if (m_pComponentStateManager == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "ComponentStateManager null.");
        return -1;
    }
    if (m_pComponentStateManager->IsComponentStateInitialized() == 0) {
        CUtilityManager::Report(rec, -10000, -499, "IsComponentStateInitialized Failed.");
        return -1;
    }
    if (g_pcKeelwayController->SynchronizationStarted() == -1) {
        CUtilityManager::Report(rec, -10000, -499, "SynchronizationStarted Failed.");
        return -1;
    }
    if (m_pComponentStateManager->SetComponentStateSynchronizationStarted() == -1) {
        CUtilityManager::Report(rec, -10000, -499,
                                "SetComponentStateSynchronizationStarted Failed.");
        return -1;
    }
    return 0;
}

int16_t CConsumerInterface::ProcessSynchronizeInfoMsg(const SyncKeelwayMsg* pRecord,
                                                      uint32_t /*nSize*/) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "ProcessSynchronizeInfoMsg");

    if (m_pComponentStateManager == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "ComponentStateManager null.");
        return -1;
    }
    if (m_pComponentStateManager->IsComponentStateSynchronizationStarted() == 0) {
        CUtilityManager::Report(rec, -10000, -499,
                                "IsComponentStateSynchronizationStarted Failed.");
        return -1;
    }

    EntityInfo stEntity;
    std::memset(&stEntity, 0, sizeof(stEntity));
    const EntityInfo& stSource = pRecord->m_stEntityInfo;
    CopyText(stEntity.m_szEntityCode, sizeof(stEntity.m_szEntityCode), stSource.m_szEntityCode,
             sizeof(stEntity.m_szEntityCode) - 1);
    CopyText(stEntity.m_szEntityText, sizeof(stEntity.m_szEntityText), stSource.m_szEntityText,
             sizeof(stEntity.m_szEntityText) - 1);
    stEntity.m_nRecoveryID = stSource.m_nRecoveryID;

    if (g_pcKeelwayController->SynchronizeKeelwayInfo(stEntity) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "SynchronizeKeelwayInfo Failed.");
        return -1;
    }
    return 0;
}

int16_t CConsumerInterface::ProcessEndSynchronizeMsg() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "ProcessEndSynchronizeMsg");

    if (m_pComponentStateManager == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "ComponentStateManager null.");
        return -1;
    }
    if (m_pComponentStateManager->IsComponentStateSynchronizationStarted() == 0) {
        CUtilityManager::Report(rec, -10000, -499,
                                "IsComponentStateSynchronizationStarted Failed.");
        return -1;
    }
    if (g_pcKeelwayController->SynchronizationCompleted() == -1) {
        CUtilityManager::Report(rec, -10000, -499, "SynchronizationCompleted.");
        return -1;
    }
    if (m_pComponentStateManager->SetComponentStateSynchronizationCompleted() == -1) {
        CUtilityManager::Report(rec, -10000, -499,
                                "SetComponentStateSynchronizationCompleted Failed.");
        return -1;
    }
    return 0;
}

int16_t CConsumerInterface::StartKeelway(const StartupParameter* pRecord, uint32_t nSize) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "StartKeelway");

    if (pRecord == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, "StartupParameter failed.");
        return -1;
    }
    if (m_pParameterValidator == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, "ParameterValidator obj is null.");
        return -1;
    }
    if (g_pcKeelwayController == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, "KeelwayController null.");
        return -1;
    }
    if (m_pComponentStateManager == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "ComponentStateManager null.");
        return -1;
    }
    if (m_pComponentStateManager->IsComponentStateSynchronizationCompleted() == 0) {
        CUtilityManager::Report(rec, -10000, -499,
                                "IsComponentStateSynchronizationCompleted failed.");
        return -1;
    }
    if (m_pParameterValidator->IsValidStartParamter(pRecord, static_cast<int32_t>(nSize)) == 0) {
        CUtilityManager::Report(rec, -10000, -498, "IsValidStartParamter failed.");
        return -1;
    }
    if (g_pcKeelwayController->StartKeelway() == -1) {
        CUtilityManager::Report(rec, -10000, -498, "StartKeelway failed.");
        return -1;
    }
    if (m_pComponentStateManager->SetComponentStateStarted() == -1) {
        CUtilityManager::Report(rec, -10000, -499, "SetComponentStateStarted failed.");
        return -1;
    }
    return 0;
}

int16_t CConsumerInterface::SetKeelwayState(const KeelwayStateMsg* pRecord, uint32_t nSize) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "SetKeelwayState");

    if (pRecord == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "KeelwayStateMsg null.");
        return -1;
    }
    if (g_pcKeelwayController == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "KeelwayController null.");
        return -1;
    }
    if (m_pComponentStateManager == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "ComponentStateManager null.");
        return -1;
    }
    if (m_pParameterValidator == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "ParameterValidator null.");
        return -1;
    }
    if (m_pComponentStateManager->IsComponentStateStarted() == 0) {
        CUtilityManager::Report(rec, -10000, -499, "IsComponentStateStarted failed.");
        return -1;
    }
    if (m_pParameterValidator->IsStateParametersValid(pRecord, static_cast<int32_t>(nSize)) == 0) {
        CUtilityManager::Report(rec, -10000, -499, "IsStateParametersValid failed.");
        return -1;
    }
    const int16_t nResult = g_pcKeelwayController->SetKeelwayState(
        pRecord->m_nRecoveryID, static_cast<int32_t>(pRecord->m_nState));
    if (nResult == -1) {
        CUtilityManager::Report(rec, -10000, -499, "SetKeelwayState Failed.");
        return -1;
    }
    return nResult;
}

int16_t CConsumerInterface::SendToKeelway(const SendToKeelwayMsg* pRecord, uint32_t nSize) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "SendToKeelway");

    if (m_pParameterValidator == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, "ParameterValidator obj is null.");
        return -1;
    }
    if (m_pComponentStateManager == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "ComponentStateManager null.");
        return -1;
    }
    if (m_pComponentStateManager->IsComponentStateStarted() == 0) {
        CUtilityManager::Report(rec, -10000, -499, "IsComponentStateStarted Failed.");
        return -1;
    }
    if (m_pParameterValidator->IsValidSendParamter(pRecord, static_cast<int32_t>(nSize)) == 0) {
        CInstanceStatistics::OnRefused();
        CUtilityManager::Report(rec, -10000, -498, "IsValidSendParamter Failed.");
        return -1;
    }

    switch (pRecord->m_stHeader.m_nMsgCode) {
        case KEELWAY_MSG_SEND_SPECIFIC:
            if (BuildMsgNSendToSpecificRecovery(pRecord, nSize) == -1) {
                CUtilityManager::Report(rec, -10000, -499,
                                        "BuildMsgNSendToSpecificRecovery Failed.");
                return -1;
            }
            return 0;
        case KEELWAY_MSG_SEND_DEFAULT:
            if (BuildMsgNSendToAppropiateRecovery(pRecord, nSize) == -1) {
                CUtilityManager::Report(rec, -10000, -499,
                                        "BuildMsgNSendToAppropiateRecovery Failed.");
                return -1;
            }
            return 0;
        case KEELWAY_MSG_SEND_NON_TRANS:
            if (BuildMsgNSendToNonTransRecovery(pRecord, nSize) == -1) {
                CUtilityManager::Report(rec, -10000, -499,
                                        "BuildMsgNSendToNonTransRecovery Failed.");
                return -1;
            }
            return 0;
        default:
            CUtilityManager::Report(rec, -10000, -499, "Default in switch - invalid MsgCode.");
            return -1;
    }
}

int16_t CConsumerInterface::BuildMsgNSendToSpecificRecovery(const SendToKeelwayMsg* pRecord,
                                                            uint32_t /*nSize*/) {
    return BuildMsgNSend(*pRecord, kSpecificRoute);
}

int16_t CConsumerInterface::BuildMsgNSendToAppropiateRecovery(const SendToKeelwayMsg* pRecord,
                                                              uint32_t /*nSize*/) {
    return BuildMsgNSend(*pRecord, kDefaultRoute);
}

int16_t CConsumerInterface::BuildMsgNSendToNonTransRecovery(const SendToKeelwayMsg* pRecord,
                                                            uint32_t /*nSize*/) {
    return BuildMsgNSend(*pRecord, kNonTransRoute);
}

int16_t CConsumerInterface::StopKeelway(const StopParameters* pRecord, uint32_t nSize) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "StopKeelway");

    if (pRecord == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, "StopParamter null.");
        return -1;
    }
    if (m_pParameterValidator == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, "ParameterValidator obj is null.");
        return -1;
    }
    if (m_pComponentStateManager == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "ComponentStateManager null.");
        return -1;
    }
    if (m_pComponentStateManager->IsComponentStateStarted() == 0) {
        CUtilityManager::Report(rec, -10000, -499, "IsComponentStateStarted Failed.");
        return -1;
    }
    if (m_pParameterValidator->IsValidStopParamter(pRecord, static_cast<int32_t>(nSize)) == 0) {
        CUtilityManager::Report(rec, -10000, -498, "IsValidStopParamter Failed.");
        return -1;
    }
    if (g_pcKeelwayController == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, "Gloabl pinter g_pcKeelwayController is null.");
        return -1;
    }
    if (g_pcKeelwayController->StopKeelway() == -1) {
        CUtilityManager::Report(rec, -10000, -498, "StopKeelway failed.");
        return -1;
    }
    if (m_pComponentStateManager->SetComponentStateStopped() == -1) {
        CUtilityManager::Report(rec, -10000, -499, "SetComponentStateStopped Failed.");
        return -1;
    }
    return 0;
}
