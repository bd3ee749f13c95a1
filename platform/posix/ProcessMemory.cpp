#include "platform/ProcessMemory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace keelway::platform {

uint64_t ProcessMemory::ResidentBytes() {
    // /proc/self/statm: total program size, then resident pages.
    int file = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (file < 0) return 0;
    char text[128] = {};
    ssize_t got = ::read(file, text, sizeof(text) - 1);
    ::close(file);
    if (got <= 0) return 0;
    unsigned long long size = 0, resident = 0;
    if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return 0;
    long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? resident * static_cast<uint64_t>(page) : 0;
}

}  // namespace keelway::platform
