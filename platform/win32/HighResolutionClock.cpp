#include "platform/HighResolutionClock.h"

#include <windows.h>

namespace keelway::platform {

uint64_t HighResolutionClock::Nanoseconds() {
    static const uint64_t frequency = [] {
        LARGE_INTEGER f{};
        ::QueryPerformanceFrequency(&f);  // never fails on XP and later
        return static_cast<uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
    // Split so the product does not overflow for counters that run for years.
    return ticks / frequency * 1000000000ull + ticks % frequency * 1000000000ull / frequency;
}

}  // namespace keelway::platform
