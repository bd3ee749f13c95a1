#pragma once
#include <cstdint>

namespace keelway::platform {

// Nanoseconds from an arbitrary start that never go backwards, for measuring short intervals
// (a single call). Cheap enough to read around every call; not a date.
class HighResolutionClock {
public:
    static uint64_t Nanoseconds();
};

}  // namespace keelway::platform
