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

}  // namespace keelway::platform
