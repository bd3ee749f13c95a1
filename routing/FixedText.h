#pragma once
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// Fixed-size text fields: a field of N bytes holds at most N-1 characters and a zero.
namespace routing_text {

// Copies at most nDestBytes-1 characters of szSource (read no further than nSourceBytes)
// into szDest and zero-fills the rest.
inline void CopyFixedText(char* szDest, size_t nDestBytes, const char* szSource,
                          size_t nSourceBytes) {
    std::memset(szDest, 0, nDestBytes);
    if (szSource == nullptr || nDestBytes == 0) return;
    size_t nLength = strnlen(szSource, nSourceBytes);
    if (nLength > nDestBytes - 1) nLength = nDestBytes - 1;
    std::memcpy(szDest, szSource, nLength);
}

// The text without white space at both ends.
inline std::string StripBlanks(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

// The send key of a recovery instance, "<recovery ID>_SND", cut to the field (at most 15
// characters in a key field of 16 bytes).
inline void FormatSendKey(int16_t nRecoveryID, char* szKey, size_t nKeyBytes) {
    std::snprintf(szKey, nKeyBytes, "%ld%s", static_cast<long>(nRecoveryID), "_SND");
}

}  // namespace routing_text
