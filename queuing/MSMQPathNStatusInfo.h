#pragma once
#include <cstdint>

// Whether the queue of one path is open; one record per distinct queue path.
struct MSMQPathNStatusInfo {
    static constexpr int32_t kOpened = 1;
    static constexpr int32_t kClosed = 2;

    char m_szQPath[257] = {};  // at most 256 characters
    int32_t m_nQStatus = kClosed;
};
