#include "platform/AutoResetEvent.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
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

}  // namespace

// Each event has its own lock, so setting one event never waits on the others.
// Lock order: an event's mutex, then a multi-waiter's mutex; never the other way round.
struct AutoResetEvent::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    bool signalled = false;
    int plainWaiters = 0;
    std::vector<MultiWaiter*> multiWaiters;

    bool TryConsume() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!signalled) return false;
        signalled = false;
        return true;
    }
    void Register(MultiWaiter* waiter) {
        std::lock_guard<std::mutex> lock(mutex);
        multiWaiters.push_back(waiter);
    }
    void Unregister(MultiWaiter* waiter) {
        std::lock_guard<std::mutex> lock(mutex);
        multiWaiters.erase(std::remove(multiWaiters.begin(), multiWaiters.end(), waiter), multiWaiters.end());
    }
};

AutoResetEvent::AutoResetEvent() : m_pImpl(std::make_unique<Impl>()) {}

AutoResetEvent::~AutoResetEvent() = default;

bool AutoResetEvent::Set() {
    Impl& impl = *m_pImpl;
    std::lock_guard<std::mutex> lock(impl.mutex);
    if (impl.signalled) return true;  // several Sets before a wait count as one
    impl.signalled = true;
    // Only one waiter can consume the signal (it is taken under this mutex); the others
    // woken here find it gone and wait on.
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
    std::unique_lock<std::mutex> lock(impl.mutex);
    ++impl.plainWaiters;
    bool signalled;
    if (timeoutMs == kInfinite) {
        impl.wake.wait(lock, [&] { return impl.signalled; });
        signalled = true;
    } else {
        signalled = impl.wake.wait_until(lock, DeadlineFor(timeoutMs), [&] { return impl.signalled; });
    }
    --impl.plainWaiters;
    if (!signalled) return WaitResult::TimedOut;
    impl.signalled = false;
    return WaitResult::Signalled;
}

int AutoResetEvent::WaitAny(AutoResetEvent* const* events, int count, uint32_t timeoutMs) {
    if (events == nullptr || count < 1) return -1;
    // Already set: no registration needed.
    for (int i = 0; i < count; ++i) {
        if (events[i]->m_pImpl->TryConsume()) return i;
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
            if (events[i]->m_pImpl->TryConsume()) found = i;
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
            if (events[i]->m_pImpl->TryConsume()) found = i;
        }
    }
    return found;
}

}  // namespace keelway::platform
