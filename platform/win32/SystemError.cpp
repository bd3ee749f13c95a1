#include "platform/SystemError.h"

#include <windows.h>

#include <cstdio>

namespace keelway::platform {

uint32_t SystemError::LastErrorNumber() { return static_cast<uint32_t>(::GetLastError()); }

std::string SystemError::Describe(uint32_t errorNumber) {
    char buffer[512] = {};
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                    errorNumber, 0, buffer, sizeof buffer, nullptr);
    while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' || buffer[length - 1] == ' ')) {
        buffer[--length] = '\0';
    }
    if (length == 0) {
        std::snprintf(buffer, sizeof buffer, "Unknown error %u", errorNumber);
    }
    return buffer;
}

}  // namespace keelway::platform
