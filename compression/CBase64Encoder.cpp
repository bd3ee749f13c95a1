#include "compression/CBase64Encoder.h"

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

uint64_t CBase64Encoder::EncodedLength(uint32_t nLength) {
    return (static_cast<uint64_t>(nLength) + 2) / 3 * 4;
}

uint32_t CBase64Encoder::Encode(const uint8_t* pData, uint32_t nLength, char* szText) {
    uint32_t out = 0;
    uint32_t in = 0;
    for (; in + 3 <= nLength; in += 3) {
        uint32_t group = (uint32_t{pData[in]} << 16) | (uint32_t{pData[in + 1]} << 8) | pData[in + 2];
        szText[out++] = kAlphabet[(group >> 18) & 0x3F];
        szText[out++] = kAlphabet[(group >> 12) & 0x3F];
        szText[out++] = kAlphabet[(group >> 6) & 0x3F];
        szText[out++] = kAlphabet[group & 0x3F];
    }
    uint32_t rest = nLength - in;
    if (rest > 0) {
        // The last group is filled with zero bits; the missing characters become "=".
        uint32_t group = uint32_t{pData[in]} << 16;
        if (rest == 2) group |= uint32_t{pData[in + 1]} << 8;
        szText[out++] = kAlphabet[(group >> 18) & 0x3F];
        szText[out++] = kAlphabet[(group >> 12) & 0x3F];
        szText[out++] = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        szText[out++] = '=';
    }
    return out;
}
