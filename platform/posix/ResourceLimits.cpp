#include "platform/ResourceLimits.h"

#include <signal.h>
#include <sys/resource.h>

namespace keelway::platform {

bool ResourceLimits::LimitFileSize(uint64_t bytes) {
    // Without this the first write past the cap would end the process with SIGXFSZ.
    if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) return false;
    struct rlimit limit;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    limit.rlim_max = static_cast<rlim_t>(bytes);
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace keelway::platform
