#pragma once
// The lock behind CriticalSection, shared with ConditionVariable.
#include <windows.h>

#include "platform/CriticalSection.h"

namespace keelway::platform {

// A system critical section: the holding thread may enter it again.
struct CriticalSection::Impl {
    CRITICAL_SECTION section;
};

}  // namespace keelway::platform
