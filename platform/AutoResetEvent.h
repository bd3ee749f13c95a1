#pragma once
#include <cstdint>
#include <memory>

namespace keelway::platform {

// An event that resets itself when one wait consumes it. Created unsignalled.
// A Set with no waiter is remembered until the next wait; one Set wakes one wait;
// several Sets before a wait count as one.
//
// A Set while no thread is blocked on the event is one atomic operation: it makes no system
// call and wakes nobody. A waiter that dozes (WaitLazily, WaitAnyLazily) is not blocked: it
// looks at the event at every poll of its doze, so the threads that set the event while it
// dozes pay for no wake-up.
class AutoResetEvent {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    enum class WaitResult { Signalled, TimedOut, Failed };

    // How a lazy wait dozes before it blocks: it looks at the event every nPollMicroseconds
    // for nForMicroseconds, and then blocks until a Set. A Set during the doze is seen at the
    // next poll, so it is served up to nPollMicroseconds late (on Windows up to the system's
    // timer tick, which may be longer); once the doze is over the waiter uses no processor time.
    struct Doze {
        uint32_t nPollMicroseconds = 1000;
        uint32_t nForMicroseconds = 100000;
    };

    AutoResetEvent();
    ~AutoResetEvent();
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    // Returns false only when the event could not be signalled.
    bool Set();
    WaitResult Wait(uint32_t timeoutMs = kInfinite);
    // Waits as Wait does, dozing first as doze says (never past timeoutMs).
    WaitResult WaitLazily(const Doze& doze, uint32_t timeoutMs = kInfinite);

    // Waits until one of the events is set and consumes only that one. When several are
    // set, the first of the list wins. Returns its index, -1 on time-out.
    // REQUIRES: count >= 1 and every pointer valid for the duration of the call.
    static int WaitAny(AutoResetEvent* const* events, int count, uint32_t timeoutMs = kInfinite);
    // WaitAny, dozing first as doze says (never past timeoutMs). Without a time limit, -1 only
    // when the wait failed.
    static int WaitAnyLazily(AutoResetEvent* const* events, int count, const Doze& doze,
                             uint32_t timeoutMs = kInfinite);

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace keelway::platform
