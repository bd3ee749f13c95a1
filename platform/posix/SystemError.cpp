#include "platform/SystemError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace keelway::platform {

namespace {

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer); accept either.
[[maybe_unused]] const char* PickText(const char* returned, const char* /*buffer*/) { return returned; }
[[maybe_unused]] const char* PickText(int returned, const char* buffer) {
    return returned == 0 ? buffer : nullptr;
}

}  // namespace

uint32_t SystemError::LastErrorNumber() { return static_cast<uint32_t>(errno); }

std::string SystemError::Describe(uint32_t errorNumber) {
    char buffer[256] = {};
    const char* text = PickText(strerror_r(static_cast<int>(errorNumber), buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0') {
        std::snprintf(buffer, sizeof buffer, "Unknown error %u", errorNumber);
        return buffer;
    }
    return text;
}

}  // namespace keelway::platform
