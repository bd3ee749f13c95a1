#pragma once
// The payload of the crash test: instance, sequence number, a filler whose length depends on
// the sequence number, and a checksum of all of it, so a torn or mixed body shows.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace crash_test {

inline std::string Filler(uint32_t sequence) {
    std::string filler((sequence * 7919u) % 700u, 'a');
    for (size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>('a' + (sequence + i) % 26);
    return filler;
}

inline uint32_t Checksum(const std::string& text) {
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

inline std::string MakePayload(int instance, uint32_t sequence) {
    char head[48];
    std::snprintf(head, sizeof(head), "q=%d n=%08u ", instance, sequence);
    std::string body = std::string(head) + Filler(sequence);
    char tail[16];
    std::snprintf(tail, sizeof(tail), " c=%08x", Checksum(body));
    return body + tail;
}

// true with instance and sequence when the body is one whole payload.
inline bool ParsePayload(const std::string& body, int* instance, uint32_t* sequence) {
    if (std::sscanf(body.c_str(), "q=%d n=%u ", instance, sequence) != 2) return false;
    return body == MakePayload(*instance, *sequence);
}

}  // namespace crash_test
