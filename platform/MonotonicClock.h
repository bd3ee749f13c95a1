#pragma once
#include <cstdint>

namespace keelway::platform {

// Milliseconds from an arbitrary start that never go backwards (for time-outs, not dates).
class MonotonicClock {
public:
    static uint64_t Milliseconds();
};

}  // namespace keelway::platform
