#pragma once
#include <cstdint>

#include "keelway/keelway.h"

// The controller's working copy of the initialisation record, built zero-filled by the consumer
// interface and handed to CKeelwayController::InitializeKeelway. Holds nothing of the host's
// beyond the call: every text is copied.
struct ChannelInitInfo {
    static constexpr int kMaxInstances = 5;

    KeelwayInfo m_stKeelwayInfo[kMaxInstances] = {};  // only the first m_nInstanceCount are used
    int32_t m_nInstanceCount = 0;
    uint32_t m_nStartupTime = 0;
    int16_t m_nSendThreadCount = 0;
    int16_t m_nCompressionTechnique = 0;
    char m_szLogFileName[26] = {};  // at most 25 characters
};
