#include "platform/ProcessMemory.h"

#include <windows.h>
#include <psapi.h>

namespace keelway::platform {

uint64_t ProcessMemory::ResidentBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.WorkingSetSize;
}

}  // namespace keelway::platform
