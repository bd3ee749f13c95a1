#pragma once
#include <cstdint>

// Base64 text of RFC 4648: the standard alphabet, "=" as fill character, no line breaks.
class CBase64Encoder {
public:
    // Length of the text for nLength bytes: 4 characters for every started group of 3.
    static uint64_t EncodedLength(uint32_t nLength);

    // Writes the text of nLength bytes of pData to szText, without a terminating zero, and
    // returns its length. REQUIRES: szText holds EncodedLength(nLength) characters;
    // pData may be null only when nLength is 0.
    static uint32_t Encode(const uint8_t* pData, uint32_t nLength, char* szText);
};
