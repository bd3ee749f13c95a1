/*
 * Reports the processor time used by the whole process, kernel and user parts added, or 0 when the
 * system gives none.
 */
#include "platform/ProcessCpuTime.h"

#include <windows.h>

namespace keelway::platform {

namespace {
uint64_t HundredNanoseconds(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
}  // namespace

uint64_t ProcessCpuTime::Nanoseconds() {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    // FILETIME counts in units of 100 ns: kernel 3 and user 2 give 500.
    return (HundredNanoseconds(kernel) + HundredNanoseconds(user)) * 100;
}

}  // namespace keelway::platform
