#include "platform/MonotonicClock.h"

#include <windows.h>

namespace keelway::platform {

uint64_t MonotonicClock::Milliseconds() { return ::GetTickCount64(); }

}  // namespace keelway::platform
