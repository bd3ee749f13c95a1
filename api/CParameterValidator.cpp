#include "api/CParameterValidator.h"

#include <cstring>

#include "logging/CUtilityManager.h"

namespace {
constexpr int32_t kNullRecord = -9950;
constexpr int32_t kRefused = -10000;
constexpr int32_t kSeverity = -498;
constexpr int32_t kHighSeverity = -499;
}  // namespace

int32_t CParameterValidator::IsValidInitialisationParameters(
    const ChannelInitialisationParameters* pRecord, int32_t nSize) {
    if (g_pcUtilityManager == nullptr) return 0;
    ErrorInfo rec("CParameterValidator", "IsValidInitialisationParameters");

    if (pRecord == nullptr) {
        CUtilityManager::Report(rec, kNullRecord, kSeverity, "InitParameter null.");
        return 0;
    }
    if (nSize != static_cast<int32_t>(sizeof(ChannelInitialisationParameters))) {
        CUtilityManager::Report(rec, kRefused, kSeverity, "size mismatch.");
        return 0;
    }
    if (pRecord->m_stHeader.m_nMsgCode != KEELWAY_MSG_INITIALISE) {
        CUtilityManager::Report(rec, kRefused, kSeverity, "Invalid Msg Code.");
        return 0;
    }
    const int32_t nCount = pRecord->m_nKeelwayCount;
    if (nCount > KEELWAY_MAX_INSTANCES) {
        CUtilityManager::Report(rec, kRefused, kSeverity, "InValid Channel Count.");
        return 0;
    }
    for (int32_t i = 0; i < nCount; ++i) {
        if (IsValidKeelwayInfo(pRecord->m_stKeelwayInfo[i]) == 0) {
            CUtilityManager::Report(rec, kRefused, kSeverity, "InValid Keelway Parameter.");
            return 0;
        }
    }
    if (IsValidThreadParameter(pRecord->m_nSendThreadCount) == 0) {
        CUtilityManager::Report(rec, kRefused, kSeverity, "IsValidThreadParameter Failed.");
        return 0;
    }
    if (IsValidCompressionTechinque(static_cast<int32_t>(pRecord->m_nCompressionTechnique)) == 0) {
        CUtilityManager::Report(rec, kRefused, kSeverity, "IsValidCompressionTechinque Failed.");
        return 0;
    }
    if (IsValidBuildInfo(pRecord->m_stBuildInfo) == 0) {
        CUtilityManager::Report(rec, kRefused, kSeverity, "Invalid BuildInfo.");
        return 0;
    }
    if (IsValidLogFileName(pRecord->m_szLogFileName) == 0) {
        CUtilityManager::Report(rec, kRefused, kSeverity, "Invalid LogfileName.");
        return 0;
    }
    return 1;
}

int32_t CParameterValidator::IsValidKeelwayInfo(const KeelwayInfo& stKeelwayInfo) {
    if (g_pcUtilityManager == nullptr) return 0;
    ErrorInfo rec("CParameterValidator", "IsValidKeelwayInfo");

    if (stKeelwayInfo.m_nRecoveryID < 1 || stKeelwayInfo.m_szQueuePath[0] == '\0') {
        CUtilityManager::Report(rec, kRefused, kSeverity, "Invalid RecoveryID.");
        return 0;
    }
    return 1;
}

int32_t CParameterValidator::IsValidThreadParameter(int16_t nSendThreadCount) {
    if (g_pcUtilityManager == nullptr) return 0;
    ErrorInfo rec("CParameterValidator", "IsValidThreadParameter");

    if (nSendThreadCount < 1) {
        CUtilityManager::Report(rec, kRefused, kSeverity, "Invalid send thread count.");
        return 0;
    }
    if (nSendThreadCount > KEELWAY_MAX_SEND_THREADS) {
        CUtilityManager::Report(rec, kRefused, kSeverity,
                                "Send thread count more than max keelway.");
        return 0;
    }
    return 1;
}

int32_t CParameterValidator::IsValidCompressionTechinque(int32_t nCompressionTechnique) {
    if (g_pcUtilityManager == nullptr) return 0;
    ErrorInfo rec("CParameterValidator", "IsValidCompressionTechinque");

    // Technique 1 is refused here: the compressor cannot run it, and admitting it would let
    // initialisation succeed while every later send fails.
    if (nCompressionTechnique != 0 && nCompressionTechnique != 2) {
        CUtilityManager::Report(rec, kRefused, kSeverity, "Invalid Compression Technique.");
        return 0;
    }
    return 1;
}

int32_t CParameterValidator::IsValidBuildInfo(const BuildInfo& /*stBuildInfo*/) {
    if (g_pcUtilityManager == nullptr) return 0;
    return 1;
}

int32_t CParameterValidator::IsValidLogFileName(const char* szLogFileName) {
    if (g_pcUtilityManager == nullptr) return 0;
    ErrorInfo rec("CParameterValidator", "IsValidLogFileName");

    char szName[26] = {};
    if (szLogFileName != nullptr) std::memcpy(szName, szLogFileName, 25);

    // The name becomes part of a path below the log directory: it must not leave that
    // directory nor carry control characters.
    bool bValid = szName[0] != '\0' && std::strstr(szName, "..") == nullptr;
    for (const char* p = szName; bValid && *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) bValid = false;
    }
    if (!bValid) {
        CUtilityManager::Report(rec, kRefused, kHighSeverity, "Invalid file name.");
        return 0;
    }
    return 1;
}

int32_t CParameterValidator::IsValidSyncParamter(const SyncKeelwayMsg* pRecord, int32_t nSize) {
    if (g_pcUtilityManager == nullptr) return 0;
    ErrorInfo rec("CParameterValidator", "IsValidSyncParamter");

    if (pRecord == nullptr) {
        CUtilityManager::Report(rec, kNullRecord, kSeverity, "SyncParameter null.");
        return 0;
    }
    if (nSize != static_cast<int32_t>(sizeof(SyncKeelwayMsg))) {
        CUtilityManager::Report(rec, kRefused, kSeverity, "size mismatch error.");
        return 0;
    }
    const int16_t nCode = pRecord->m_stHeader.m_nMsgCode;
    if (nCode != KEELWAY_MSG_SYNC_START && nCode != KEELWAY_MSG_SYNC_END &&
        nCode != KEELWAY_MSG_SYNC_INFO) {
        CUtilityManager::Report(rec, kRefused, kSeverity, "Invalid msg code.");
        return 0;
    }
    return 1;
}

int32_t CParameterValidator::IsValidStartParamter(const StartupParameter* pRecord,
                                                  int32_t nSize) {
    if (g_pcUtilityManager == nullptr) return 0;
    ErrorInfo rec("CParameterValidator", "IsValidStartParamter");

    if (pRecord == nullptr) {
        CUtilityManager::Report(rec, kNullRecord, kSeverity, "StartParameter null.");
        return 0;
    }
    if (nSize != static_cast<int32_t>(sizeof(StartupParameter))) {
        CUtilityManager::Report(rec, kRefused, kSeverity, "size mismatch error.");
        return 0;
    }
    if (pRecord->m_stHeader.m_nMsgCode != KEELWAY_MSG_START) {
        CUtilityManager::Report(rec, kRefused, kSeverity, "Invalid msg code.");
        return 0;
    }
    return 1;
}

int32_t CParameterValidator::IsValidStopParamter(const StopParameters* pRecord, int32_t nSize) {
    if (g_pcUtilityManager == nullptr) return 0;
    ErrorInfo rec("CParameterValidator", "IsValidStopParamter");

    if (pRecord == nullptr) {
        CUtilityManager::Report(rec, kNullRecord, kSeverity, "StopParamter null.");
        return 0;
    }
    if (nSize != static_cast<int32_t>(sizeof(StopParameters))) {
        CUtilityManager::Report(rec, kRefused, kSeverity, "size mismatch error.");
        return 0;
    }
    if (pRecord->m_stHeader.m_nMsgCode != KEELWAY_MSG_STOP) {
        CUtilityManager::Report(rec, kRefused, kSeverity, "Invalid msg code.");
        return 0;
    }
    return 1;
}

int32_t CParameterValidator::IsValidSendParamter(const SendToKeelwayMsg* pRecord, int32_t nSize) {
    if (g_pcUtilityManager == nullptr) return 0;
    ErrorInfo rec("CParameterValidator", "IsValidSendParamter");

    if (pRecord == nullptr) {
        CUtilityManager::Report(rec, kNullRecord, kSeverity, "SendParameter null.");
        return 0;
    }
    if (nSize != static_cast<int32_t>(sizeof(SendToKeelwayMsg))) {
        CUtilityManager::Report(rec, kRefused, kSeverity, "size mismatch error.");
        return 0;
    }
    const int16_t nCode = pRecord->m_stHeader.m_nMsgCode;
    if (nCode != KEELWAY_MSG_SEND_SPECIFIC && nCode != KEELWAY_MSG_SEND_RESERVED_1 &&
        nCode != KEELWAY_MSG_SEND_DEFAULT && nCode != KEELWAY_MSG_SEND_RESERVED_2 &&
        nCode != KEELWAY_MSG_SEND_NON_TRANS) {
        CUtilityManager::Report(rec, kRefused, kSeverity, "Invalid msg code.");
        return 0;
    }
    // The data area holds 5161 bytes: a longer length would copy from beyond the record.
    const int32_t nLength = pRecord->m_nDataLength;
    if (nLength < 1 || nLength > KEELWAY_SEND_DATA_SIZE) {
        CUtilityManager::Report(rec, kRefused, kSeverity, "Invalid Buffer length.");
        return 0;
    }
    return 1;
}

int32_t CParameterValidator::IsStateParametersValid(const KeelwayStateMsg* pRecord,
                                                    int32_t nSize) {
    if (g_pcUtilityManager == nullptr) return 0;
    ErrorInfo rec("CParameterValidator", "IsStateParametersValid");

    if (pRecord == nullptr) {
        CUtilityManager::Report(rec, kNullRecord, kHighSeverity, "KeelwayStateMsg null.");
        return 0;
    }
    if (nSize != static_cast<int32_t>(sizeof(KeelwayStateMsg))) {
        CUtilityManager::Report(rec, kRefused, kHighSeverity, "Size mismatch.");
        return 0;
    }
    if (pRecord->m_stHeader.m_nMsgCode != KEELWAY_MSG_STATE) {
        CUtilityManager::Report(rec, kRefused, kHighSeverity, "Invalid Msg Code.");
        return 0;
    }
    if (pRecord->m_nRecoveryID < 1) {
        CUtilityManager::Report(rec, kRefused, kHighSeverity, "Invalid Msg Code.");
        return 0;
    }
    const int16_t nState = pRecord->m_nState;
    if (nState < 1 || nState > 3) {
        CUtilityManager::Report(rec, kRefused, kHighSeverity, "Invalid Msg code.");
        return 0;
    }
    return 1;
}
