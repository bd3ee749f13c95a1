#pragma once
#include <cstdint>
#include <cstring>
#include <utility>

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
    // Takes other's content. Its payload bytes are copied into the bytes this message holds
    // when they are enough (other keeps its own, for its owner to free), else taken over: a
    // message filled again on another thread than the one that read it last is cheaper to
    // copy into than to free and replace.
    void Refill(QMessage&& other) {
        if (m_cPayload.GetCapacity() <= other.m_cPayload.GetLength()) {
            *this = std::move(other);
            return;
        }
        m_cPayload.SetData(other.m_cPayload.GetData(), other.m_cPayload.GetLength());
        CByteBuffer cHeld = std::move(m_cPayload);
        *this = std::move(other);                  // every other field
        other.m_cPayload = std::move(m_cPayload);  // its bytes go back to it
        m_cPayload = std::move(cHeld);
    }
};
