#pragma once
#include <cstddef>
#include <cstdint>

namespace keelway::platform {

// Asks the processor to bring the cache lines of [p, p + bytes) to this core for writing, without
// waiting for them. Memory another thread used last is fetched from that thread's core line by
// line when it is written; asked for at once, the lines come in together. Only a hint: nothing
// is read or written, so any address may be given.
inline void PrefetchForWrite(const void* p, size_t bytes) {
    constexpr uintptr_t kLine = 64;
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~(kLine - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) + bytes;
    for (uintptr_t line = first; line < end; line += kLine) {
#if defined(__x86_64__) || defined(__i386__)
        // PREFETCHW: a no-operation on processors without it.
        __asm__ volatile("prefetchw (%0)" : : "r"(line));
#else
        __builtin_prefetch(reinterpret_cast<const void*>(line), 1, 3);
#endif
    }
}

}  // namespace keelway::platform
