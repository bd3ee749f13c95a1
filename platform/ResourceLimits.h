#pragma once
#include <cstdint>

namespace keelway::platform {

// Limits the operating system puts on this process.
class ResourceLimits {
public:
    // Caps the size of every file this process writes (RLIMIT_FSIZE on POSIX): a write past the
    // cap then fails (EFBIG) instead of ending the process, whose signal for it is ignored.
    // Meant for a child process of a test; it cannot be raised again above the hard limit.
    static bool LimitFileSize(uint64_t bytes);
};

}  // namespace keelway::platform
