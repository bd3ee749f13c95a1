#pragma once
#include <cstdint>
#include <string>

namespace keelway::platform {

// The operating system's number for the last failed call on this thread.
class SystemError {
public:
    static uint32_t LastErrorNumber();
    static std::string Describe(uint32_t errorNumber);
};

}  // namespace keelway::platform
