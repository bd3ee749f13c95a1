#include "platform/MonotonicClock.h"

#include <ctime>

namespace keelway::platform {

uint64_t MonotonicClock::Milliseconds() {
    struct timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace keelway::platform
