#pragma once
// The lock behind CriticalSection, shared with ConditionVariable.
#include <mutex>

#include "platform/CriticalSection.h"

namespace keelway::platform {

struct CriticalSection::Impl {
    std::recursive_mutex mutex;
};

}  // namespace keelway::platform
