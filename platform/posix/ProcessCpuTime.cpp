#include "platform/ProcessCpuTime.h"

#include <ctime>

namespace keelway::platform {

uint64_t ProcessCpuTime::Nanoseconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return 0;
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace keelway::platform
