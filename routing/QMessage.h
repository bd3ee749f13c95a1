#pragma once
#include <cstdint>
#include <cstring>

#include "logging/CByteBuffer.h"

// The message that travels from the host call to the queue. Copying copies the payload bytes.
struct QMessage {
    static constexpr int32_t kDefaultPriority = 3;

    CByteBuffer m_cPayload;
    char m_szLabel[21] = {};            // empty: the queue's own label
    int32_t m_nDelivery = 0;            // 1 recoverable, anything else express
    uint32_t m_nAppSpecific = 0;        // 0: the queue's default application value
    int32_t m_nTimeToReachQueue = 0;    // used when greater than 0
    int32_t m_nTimeToBeReceived = 0;    // used when greater than 0
    int32_t m_nPriority = kDefaultPriority;  // 0..7; outside gives 3

    // Copies at most 20 characters of the label.
    void SetLabel(const char* label) {
        std::memset(m_szLabel, 0, sizeof(m_szLabel));
        if (label != nullptr) std::memcpy(m_szLabel, label, strnlen(label, sizeof(m_szLabel) - 1));
    }
    void Release() { m_cPayload.Release(); }
};
