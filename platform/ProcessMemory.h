#pragma once
#include <cstdint>

namespace keelway::platform {

// The memory this process holds, as the operating system counts it.
class ProcessMemory {
public:
    // Bytes of the process's memory now resident in RAM; 0 when it cannot be told.
    static uint64_t ResidentBytes();
};

}  // namespace keelway::platform
