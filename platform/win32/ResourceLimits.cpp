#include "platform/ResourceLimits.h"

#include <windows.h>

namespace keelway::platform {

// Windows has no cap on the size of the files a process writes (a job object limits memory and
// time, not file size), so the cap cannot be set here.
bool ResourceLimits::LimitFileSize(uint64_t /*bytes*/) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

}  // namespace keelway::platform
