#pragma once
#include <cstdint>

namespace keelway::platform {

// The requests to end a program from outside (SIGINT and SIGTERM on POSIX), taken as events
// instead of handlers: Block them before any thread starts (threads inherit the mask), then Wait.
class TerminationSignals {
public:
    // Blocks the signals for this thread and every thread it starts later; false on failure.
    static bool Block();
    // Waits up to timeoutMs for one of them (kInfinite: no limit); its number, 0 on time-out.
    static int Wait(uint32_t timeoutMs);
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
};

}  // namespace keelway::platform
