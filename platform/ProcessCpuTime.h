#pragma once
#include <cstdint>

namespace keelway::platform {

// The processor time this process has used, as the operating system counts it.
class ProcessCpuTime {
public:
    // Nanoseconds of processor time (user and system) of every thread of the process so far;
    // 0 when it cannot be told. The resolution is the system's (on Windows its timer tick).
    static uint64_t Nanoseconds();
};

}  // namespace keelway::platform
