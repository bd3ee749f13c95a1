#include "platform/HighResolutionClock.h"

#include <ctime>

namespace keelway::platform {

uint64_t HighResolutionClock::Nanoseconds() {
    struct timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace keelway::platform
