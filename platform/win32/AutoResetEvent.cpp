#include "platform/AutoResetEvent.h"

#include <windows.h>

#include <vector>

namespace keelway::platform {

struct AutoResetEvent::Impl {
    HANDLE handle = nullptr;  // an auto-reset event of the system
};

AutoResetEvent::AutoResetEvent() : m_pImpl(std::make_unique<Impl>()) {
    m_pImpl->handle = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

AutoResetEvent::~AutoResetEvent() {
    if (m_pImpl->handle != nullptr) ::CloseHandle(m_pImpl->handle);
}

bool AutoResetEvent::Set() { return m_pImpl->handle != nullptr && ::SetEvent(m_pImpl->handle) != 0; }

AutoResetEvent::WaitResult AutoResetEvent::Wait(uint32_t timeoutMs) {
    if (m_pImpl->handle == nullptr) return WaitResult::Failed;
    switch (::WaitForSingleObject(m_pImpl->handle, timeoutMs)) {
        case WAIT_OBJECT_0: return WaitResult::Signalled;
        case WAIT_TIMEOUT: return WaitResult::TimedOut;
        default: return WaitResult::Failed;
    }
}

int AutoResetEvent::WaitAny(AutoResetEvent* const* events, int count, uint32_t timeoutMs) {
    // The system reports the lowest index of the set events and consumes only that one.
    if (events == nullptr || count < 1 || count > MAXIMUM_WAIT_OBJECTS) return -1;
    std::vector<HANDLE> handles(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (events[i]->m_pImpl->handle == nullptr) return -1;
        handles[static_cast<size_t>(i)] = events[i]->m_pImpl->handle;
    }
    const DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(count), handles.data(), FALSE, timeoutMs);
    if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + static_cast<DWORD>(count)) {
        return static_cast<int>(result - WAIT_OBJECT_0);
    }
    return -1;
}

}  // namespace keelway::platform
