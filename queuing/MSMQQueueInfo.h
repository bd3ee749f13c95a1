#pragma once
#include <cstdint>

// The description of one queue, handed by the build to the queue registry; every queue object
// keeps its own copy.
struct MSMQQueueInfo {
    static constexpr int32_t kOpenForReceive = 1;     // MQ_RECEIVE_ACCESS
    static constexpr int32_t kOpenForSend = 2;        // MQ_SEND_ACCESS
    static constexpr int32_t kOpenForSendNReceive = 3;

    char m_szQKey[16] = {};    // at most 15 characters
    char m_szQPath[257] = {};  // at most 256 characters
    int32_t m_nQOpenReason = 0;
};
