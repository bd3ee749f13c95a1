#include "platform/AutoResetEvent.h"
#include "platform/AutoResetEventState.h"

#include <algorithm>

#include <windows.h>

#include <vector>

namespace keelway::platform {

// Once a thread is counted on the state word, Sets go to the system event, which remembers them
// until a wait takes one.
struct AutoResetEvent::Impl {
    HANDLE handle = nullptr;  // an auto-reset event of the system
    AutoResetEventState state;

    // The kept signal first, then the system event without waiting.
    bool TryTake() { return state.TryConsume() || ::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }
};

AutoResetEvent::AutoResetEvent() : m_pImpl(std::make_unique<Impl>()) {
    m_pImpl->handle = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

AutoResetEvent::~AutoResetEvent() {
    if (m_pImpl->handle != nullptr) ::CloseHandle(m_pImpl->handle);
}

bool AutoResetEvent::Set() {
    Impl& impl = *m_pImpl;
    if (impl.handle == nullptr) return false;
    // Nobody blocked: the kept signal alone, no system call.
    if (impl.state.TryMark() != AutoResetEventState::SetOutcome::MustWake) return true;
    return ::SetEvent(impl.handle) != 0;
}

AutoResetEvent::WaitResult AutoResetEvent::Wait(uint32_t timeoutMs) {
    Impl& impl = *m_pImpl;
    if (impl.handle == nullptr) return WaitResult::Failed;
    if (impl.state.TryConsume()) return WaitResult::Signalled;
    impl.state.AddWaiter();
    DWORD result = WAIT_OBJECT_0;
    if (!impl.state.TryConsume()) result = ::WaitForSingleObject(impl.handle, timeoutMs);
    impl.state.RemoveWaiter();
    switch (result) {
        case WAIT_OBJECT_0: return WaitResult::Signalled;
        case WAIT_TIMEOUT: return WaitResult::TimedOut;
        default: return WaitResult::Failed;
    }
}

AutoResetEvent::WaitResult AutoResetEvent::WaitLazily(const Doze& doze, uint32_t timeoutMs) {
    AutoResetEvent* self = this;
    if (WaitAnyLazily(&self, 1, doze, timeoutMs) == 0) return WaitResult::Signalled;
    return timeoutMs == kInfinite ? WaitResult::Failed : WaitResult::TimedOut;
}

int AutoResetEvent::WaitAny(AutoResetEvent* const* events, int count, uint32_t timeoutMs) {
    // The system reports the lowest index of the set events and consumes only that one; the
    // kept signals are looked at in the same order first.
    if (events == nullptr || count < 1 || count > MAXIMUM_WAIT_OBJECTS) return -1;
    std::vector<HANDLE> handles(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (events[i]->m_pImpl->handle == nullptr) return -1;
        handles[static_cast<size_t>(i)] = events[i]->m_pImpl->handle;
    }
    for (int i = 0; i < count; ++i) {
        if (events[i]->m_pImpl->state.TryConsume()) return i;
    }
    if (timeoutMs == 0) {
        for (int i = 0; i < count; ++i) {
            if (events[i]->m_pImpl->TryTake()) return i;
        }
        return -1;
    }
    for (int i = 0; i < count; ++i) events[i]->m_pImpl->state.AddWaiter();
    int found = -1;
    for (int i = 0; i < count && found < 0; ++i) {
        if (events[i]->m_pImpl->state.TryConsume()) found = i;
    }
    if (found < 0) {
        const DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(count), handles.data(), FALSE, timeoutMs);
        if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + static_cast<DWORD>(count)) {
            found = static_cast<int>(result - WAIT_OBJECT_0);
        }
    }
    for (int i = 0; i < count; ++i) events[i]->m_pImpl->state.RemoveWaiter();
    return found;
}

int AutoResetEvent::WaitAnyLazily(AutoResetEvent* const* events, int count, const Doze& doze,
                                  uint32_t timeoutMs) {
    if (events == nullptr || count < 1) return -1;
    // While it dozes the thread is not counted on any event, so their Sets stay atomic-only.
    // Sleep lasts at least the system's timer tick.
    const ULONGLONG start = ::GetTickCount64();
    const bool limited = timeoutMs != kInfinite;
    const ULONGLONG deadline = start + (limited ? timeoutMs : 0);
    ULONGLONG end = start + (doze.nForMicroseconds + 999) / 1000;
    if (limited) end = std::min(end, deadline);
    const DWORD pollMs = (doze.nPollMicroseconds + 999) / 1000;
    ULONGLONG now = start;
    for (;;) {
        const int found = WaitAny(events, count, 0);
        if (found >= 0) return found;
        if (pollMs == 0 || now >= end) break;
        ::Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pollMs, end - now)));
        now = ::GetTickCount64();
    }
    if (!limited) return WaitAny(events, count, kInfinite);
    return WaitAny(events, count, now >= deadline ? 0 : static_cast<DWORD>(deadline - now));
}

}  // namespace keelway::platform
