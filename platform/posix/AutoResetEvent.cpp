#include "platform/AutoResetEvent.h"
#include "platform/AutoResetEventState.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <vector>

namespace keelway::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One thread inside WaitAny. Every event it waits on pokes it when set; the waiter then
// looks at the events again, in list order, and consumes the first one still set.
struct MultiWaiter {
    std::mutex mutex;
    std::condition_variable wake;
    bool poked = false;
};

SteadyClock::time_point DeadlineFor(uint32_t timeoutMs) {
    return SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
}

void SleepMicroseconds(uint32_t microseconds) {
    timespec wanted{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
    timespec left{};
    while (::nanosleep(&wanted, &left) != 0) wanted = left;  // interrupted by a signal: sleep the rest
}

}  // namespace

// Each event has its own lock, so setting one event never waits on the others. The lock is
// taken only by a Set that finds a thread to wake, and by the threads that block.
// Lock order: an event's mutex, then a multi-waiter's mutex; never the other way round.
struct AutoResetEvent::Impl {
    AutoResetEventState state;
    std::mutex mutex;
    std::condition_variable wake;
    int plainWaiters = 0;                    // under mutex
    std::vector<MultiWaiter*> multiWaiters;  // under mutex

    void Register(MultiWaiter* waiter) {
        std::lock_guard<std::mutex> lock(mutex);
        multiWaiters.push_back(waiter);
        state.AddWaiter();  // under the mutex, so a Set that must wake takes it after the count
    }
    void Unregister(MultiWaiter* waiter) {
        std::lock_guard<std::mutex> lock(mutex);
        multiWaiters.erase(std::remove(multiWaiters.begin(), multiWaiters.end(), waiter), multiWaiters.end());
        state.RemoveWaiter();
    }
};

AutoResetEvent::AutoResetEvent() : m_pImpl(std::make_unique<Impl>()) {}

AutoResetEvent::~AutoResetEvent() = default;

bool AutoResetEvent::Set() {
    Impl& impl = *m_pImpl;
    // Nobody blocked: the signal alone, no system call.
    if (impl.state.TryMark() != AutoResetEventState::SetOutcome::MustWake) return true;
    std::lock_guard<std::mutex> lock(impl.mutex);
    if (!impl.state.Mark()) return true;  // several Sets before a wait count as one
    // Only one waiter can consume the signal; the others woken here find it gone and wait on.
    if (impl.plainWaiters > 0) impl.wake.notify_one();
    for (MultiWaiter* waiter : impl.multiWaiters) {
        std::lock_guard<std::mutex> waiterLock(waiter->mutex);
        waiter->poked = true;
        waiter->wake.notify_one();
    }
    return true;
}

AutoResetEvent::WaitResult AutoResetEvent::Wait(uint32_t timeoutMs) {
    Impl& impl = *m_pImpl;
    if (impl.state.TryConsume()) return WaitResult::Signalled;
    if (timeoutMs == 0) return WaitResult::TimedOut;
    std::unique_lock<std::mutex> lock(impl.mutex);
    ++impl.plainWaiters;
    impl.state.AddWaiter();
    bool signalled;
    if (timeoutMs == kInfinite) {
        impl.wake.wait(lock, [&] { return impl.state.TryConsume(); });
        signalled = true;
    } else {
        signalled = impl.wake.wait_until(lock, DeadlineFor(timeoutMs), [&] { return impl.state.TryConsume(); });
    }
    impl.state.RemoveWaiter();
    --impl.plainWaiters;
    return signalled ? WaitResult::Signalled : WaitResult::TimedOut;
}

AutoResetEvent::WaitResult AutoResetEvent::WaitLazily(const Doze& doze, uint32_t timeoutMs) {
    AutoResetEvent* self = this;
    if (WaitAnyLazily(&self, 1, doze, timeoutMs) == 0) return WaitResult::Signalled;
    return timeoutMs == kInfinite ? WaitResult::Failed : WaitResult::TimedOut;
}

int AutoResetEvent::WaitAny(AutoResetEvent* const* events, int count, uint32_t timeoutMs) {
    if (events == nullptr || count < 1) return -1;
    // Already set: no registration needed.
    for (int i = 0; i < count; ++i) {
        if (events[i]->m_pImpl->state.TryConsume()) return i;
    }
    if (timeoutMs == 0) return -1;

    const SteadyClock::time_point deadline = DeadlineFor(timeoutMs == kInfinite ? 0 : timeoutMs);
    MultiWaiter waiter;
    for (int i = 0; i < count; ++i) events[i]->m_pImpl->Register(&waiter);

    int found = -1;
    for (;;) {
        {
            // Cleared before looking, so a Set that lands after the look still pokes us.
            std::lock_guard<std::mutex> lock(waiter.mutex);
            waiter.poked = false;
        }
        for (int i = 0; i < count && found < 0; ++i) {
            if (events[i]->m_pImpl->state.TryConsume()) found = i;
        }
        if (found >= 0) break;

        std::unique_lock<std::mutex> lock(waiter.mutex);
        if (timeoutMs == kInfinite) {
            waiter.wake.wait(lock, [&] { return waiter.poked; });
        } else if (!waiter.wake.wait_until(lock, deadline, [&] { return waiter.poked; })) {
            break;
        }
    }

    for (int i = 0; i < count; ++i) events[i]->m_pImpl->Unregister(&waiter);
    if (found < 0) {
        // A Set may have landed between the time-out and the unregistration; take it rather than drop it.
        for (int i = 0; i < count && found < 0; ++i) {
            if (events[i]->m_pImpl->state.TryConsume()) found = i;
        }
    }
    return found;
}

int AutoResetEvent::WaitAnyLazily(AutoResetEvent* const* events, int count, const Doze& doze,
                                  uint32_t timeoutMs) {
    if (events == nullptr || count < 1) return -1;
    // While it dozes the thread is not counted on any event, so their Sets stay atomic-only.
    const SteadyClock::time_point start = SteadyClock::now();
    const bool limited = timeoutMs != kInfinite;
    const SteadyClock::time_point deadline = start + std::chrono::milliseconds(limited ? timeoutMs : 0);
    SteadyClock::time_point end = start + std::chrono::microseconds(doze.nForMicroseconds);
    if (limited) end = std::min(end, deadline);
    SteadyClock::time_point now = start;
    for (;;) {
        const int found = WaitAny(events, count, 0);
        if (found >= 0) return found;
        if (doze.nPollMicroseconds == 0 || now >= end) break;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - now).count();
        SleepMicroseconds(static_cast<uint32_t>(std::min<int64_t>(doze.nPollMicroseconds, left)));
        now = SteadyClock::now();
    }
    if (!limited) return WaitAny(events, count, kInfinite);
    if (now >= deadline) return WaitAny(events, count, 0);
    // Rounded up, so that the block never ends before the deadline.
    const auto leftUs = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
    return WaitAny(events, count, static_cast<uint32_t>((leftUs + 999) / 1000));
}

}  // namespace keelway::platform
