#pragma once
#include <cstdint>

#include "keelway/keelway.h"

// Checks each host record before anything else reads it: pointer, size, message code and the
// fields that carry limits. Every check returns 1 when valid, 0 otherwise (with one error line).
class CParameterValidator {
public:
    CParameterValidator() = default;
    virtual ~CParameterValidator() = default;

    int32_t IsValidInitialisationParameters(const ChannelInitialisationParameters* pRecord,
                                            int32_t nSize);
    int32_t IsValidSyncParamter(const SyncKeelwayMsg* pRecord, int32_t nSize);
    int32_t IsValidStartParamter(const StartupParameter* pRecord, int32_t nSize);
    int32_t IsStateParametersValid(const KeelwayStateMsg* pRecord, int32_t nSize);
    int32_t IsValidSendParamter(const SendToKeelwayMsg* pRecord, int32_t nSize);
    int32_t IsValidStopParamter(const StopParameters* pRecord, int32_t nSize);

    int32_t IsValidKeelwayInfo(const KeelwayInfo& stKeelwayInfo);
    int32_t IsValidThreadParameter(int16_t nSendThreadCount);
    int32_t IsValidCompressionTechinque(int32_t nCompressionTechnique);
    int32_t IsValidBuildInfo(const BuildInfo& stBuildInfo);
    // szLogFileName: the 26-byte field of the initialisation record.
    int32_t IsValidLogFileName(const char* szLogFileName);
};
