#pragma once
// The lock behind CriticalSection, shared with ConditionVariable.
#include <mutex>

#include "platform/CriticalSection.h"

namespace keelway::platform {

// A cache line of its own: a lock that one thread takes often does not share its line with a
// lock that another thread holds (held locks of neighbouring objects would otherwise slow each
// other's takers).
struct alignas(64) CriticalSection::Impl {
    std::recursive_mutex mutex;
};

}  // namespace keelway::platform
