#pragma once
#include <cstddef>
#include <cstdint>

// The record handed to the host's display library: 293 bytes, packed.
#pragma pack(push, 1)
struct ErrorDisplayInfo {
    static constexpr size_t kMessageBytes = 257;

    uint8_t stHeader[32] = {};        // the host's message header, all zero here
    int16_t nSeverity = 0;            // the lowest 16 bits of the record's severity
    int16_t nValue = 1;
    char szMessage[kMessageBytes] = {};  // at most 256 characters, zero-filled
};
#pragma pack(pop)

static_assert(sizeof(ErrorDisplayInfo) == 293, "ErrorDisplayInfo is 293 bytes");
static_assert(offsetof(ErrorDisplayInfo, nSeverity) == 32, "severity at offset 32");
static_assert(offsetof(ErrorDisplayInfo, nValue) == 34, "value at offset 34");
static_assert(offsetof(ErrorDisplayInfo, szMessage) == 36, "message at offset 36");
