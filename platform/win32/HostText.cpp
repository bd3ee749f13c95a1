#include "platform/HostText.h"

#include <windows.h>

#include <vector>

namespace keelway::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide text is UTF-16");

void HostText::NarrowToWide(const char* szText, char16_t* wszOut, size_t nCapacity) {
    if (wszOut == nullptr || nCapacity == 0) return;
    size_t out = 0;
    if (szText != nullptr && szText[0] != '\0') {
        // The whole text first, so that a cut never splits a surrogate pair.
        const int needed = ::MultiByteToWideChar(CP_ACP, 0, szText, -1, nullptr, 0);
        if (needed > 1) {
            std::vector<wchar_t> wide(static_cast<size_t>(needed));
            ::MultiByteToWideChar(CP_ACP, 0, szText, -1, wide.data(), needed);
            const size_t length = static_cast<size_t>(needed) - 1;
            while (out < length && out < nCapacity - 1) {
                const bool pair = wide[out] >= 0xD800 && wide[out] <= 0xDBFF && out + 1 < length;
                if (pair && out + 2 > nCapacity - 1) break;
                wszOut[out] = static_cast<char16_t>(wide[out]);
                ++out;
                if (pair) {
                    wszOut[out] = static_cast<char16_t>(wide[out]);
                    ++out;
                }
            }
        }
    }
    wszOut[out] = 0;
}

std::string HostText::NarrowToFileName(const char* szText) {
    if (szText == nullptr || szText[0] == '\0') return std::string();
    const int wideNeeded = ::MultiByteToWideChar(CP_ACP, 0, szText, -1, nullptr, 0);
    if (wideNeeded <= 1) return std::string();
    std::vector<wchar_t> wide(static_cast<size_t>(wideNeeded));
    ::MultiByteToWideChar(CP_ACP, 0, szText, -1, wide.data(), wideNeeded);
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 1) return std::string();
    std::string text(static_cast<size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, &text[0], needed, nullptr, nullptr);
    text.resize(static_cast<size_t>(needed) - 1);
    return text;
}

}  // namespace keelway::platform
