#pragma once
#include <cstdint>
#include <memory>

namespace keelway::platform {

// An event that resets itself when one wait consumes it. Created unsignalled.
// A Set with no waiter is remembered until the next wait; one Set wakes one wait;
// several Sets before a wait count as one.
class AutoResetEvent {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    enum class WaitResult { Signalled, TimedOut, Failed };

    AutoResetEvent();
    ~AutoResetEvent();
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    // Returns false only when the event could not be signalled.
    bool Set();
    WaitResult Wait(uint32_t timeoutMs = kInfinite);

    // Waits until one of the events is set and consumes only that one. When several are
    // set, the first of the list wins. Returns its index, -1 on time-out.
    // REQUIRES: count >= 1 and every pointer valid for the duration of the call.
    static int WaitAny(AutoResetEvent* const* events, int count, uint32_t timeoutMs = kInfinite);

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace keelway::platform
