#pragma once
#include <cstdint>

#include "keelway/keelway.h"

// The controller's working copy of the initialisation record, built by the consumer interface
// during the call; nothing points into the host's record afterwards. Zero-filled before the copy.
struct ChannelInitInfo {
    KeelwayInfo m_stKeelwayInfo[KEELWAY_MAX_INSTANCES] = {};  // texts cut to 256 characters
    int32_t m_nKeelwayCount = 0;
    uint32_t m_nStartupTime = 0;
    int16_t m_nSendThreadCount = 0;
    int16_t m_nCompressionTechnique = 0;
    char m_szLogFileName[26] = {};  // the record's first 25 bytes; the last stays zero
};
