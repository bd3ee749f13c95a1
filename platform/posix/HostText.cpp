#include "platform/HostText.h"

#include <cstdint>
#include <cstring>

namespace keelway::platform {

namespace {

// Decodes one UTF-8 character at p (n bytes left); sets the length used. Bad input: U+FFFD, 1.
uint32_t DecodeUtf8(const unsigned char* p, size_t n, size_t& used) {
    used = 1;
    const unsigned char c = p[0];
    if (c < 0x80) return c;
    size_t length = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        length = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        cp = c & 0x07;
    } else {
        return 0xFFFD;
    }
    if (length > n) return 0xFFFD;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    static const uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    used = length;
    return cp;
}

}  // namespace

void HostText::NarrowToWide(const char* szText, char16_t* wszOut, size_t nCapacity) {
    if (wszOut == nullptr || nCapacity == 0) return;
    size_t out = 0;
    if (szText != nullptr) {
        const auto* p = reinterpret_cast<const unsigned char*>(szText);
        size_t n = std::strlen(szText);
        while (n > 0) {
            size_t used = 0;
            const uint32_t cp = DecodeUtf8(p, n, used);
            if (cp < 0x10000) {
                if (out + 1 > nCapacity - 1) break;
                wszOut[out++] = static_cast<char16_t>(cp);
            } else {
                if (out + 2 > nCapacity - 1) break;
                const uint32_t v = cp - 0x10000;
                wszOut[out++] = static_cast<char16_t>(0xD800 + (v >> 10));
                wszOut[out++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
            }
            p += used;
            n -= used;
        }
    }
    wszOut[out] = 0;
}

std::string HostText::NarrowToFileName(const char* szText) { return szText == nullptr ? std::string() : szText; }

}  // namespace keelway::platform
