#include "platform/Thread.h"

#include <windows.h>
#include <process.h>

namespace keelway::platform {

struct Thread::Impl {
    Procedure procedure = nullptr;
    void* parameter = nullptr;

    HANDLE handle = nullptr;  // the thread's handle until it is joined or detached
    uint32_t id = 0;          // known once the system has created the thread
    HANDLE running = nullptr; // manual-reset event set when the procedure is about to start

    CRITICAL_SECTION joinLock;  // serialises Join, so two callers never close one handle
    bool joinable = false;
    int exitCode = 0;

    Impl() { ::InitializeCriticalSection(&joinLock); }
    ~Impl() {
        if (handle != nullptr) ::CloseHandle(handle);
        if (running != nullptr) ::CloseHandle(running);
        ::DeleteCriticalSection(&joinLock);
    }

    static unsigned __stdcall Run(void* argument);
};

unsigned __stdcall Thread::Impl::Run(void* argument) {
    // The thread holds its own reference, so the state outlives an early owner destructor.
    auto* held = static_cast<std::shared_ptr<Impl>*>(argument);
    std::shared_ptr<Impl> impl = std::move(*held);
    delete held;
    ::SetEvent(impl->running);
    return static_cast<unsigned>(impl->procedure(impl->parameter));
}

Thread::Thread() : m_pImpl(std::make_shared<Impl>()) {}

Thread::~Thread() {
    if (IsJoinable()) Join();
}

std::unique_ptr<Thread> Thread::Start(Procedure procedure, void* parameter, int priority,
                                      uint32_t* errorNumber) {
    if (procedure == nullptr) {
        if (errorNumber != nullptr) *errorNumber = ERROR_INVALID_PARAMETER;
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::unique_ptr<Thread> thread(new Thread());
    Impl& impl = *thread->m_pImpl;
    impl.procedure = procedure;
    impl.parameter = parameter;
    impl.running = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (impl.running == nullptr) {
        if (errorNumber != nullptr) *errorNumber = ::GetLastError();
        return nullptr;
    }

    // Created suspended, so the priority applies before the procedure runs. _beginthreadex
    // sets up the C runtime for the new thread, as CreateThread does not.
    auto* handOver = new std::shared_ptr<Impl>(thread->m_pImpl);
    unsigned id = 0;
    const uintptr_t handle = ::_beginthreadex(nullptr, 0, &Impl::Run, handOver, CREATE_SUSPENDED, &id);
    if (handle == 0) {
        const DWORD error = ::GetLastError() != 0 ? ::GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
        delete handOver;
        if (errorNumber != nullptr) *errorNumber = error;
        ::SetLastError(error);
        return nullptr;
    }
    impl.handle = reinterpret_cast<HANDLE>(handle);
    impl.id = id;
    impl.joinable = true;
    if (priority != kPriorityNormal) {
        (void)::SetThreadPriority(impl.handle, priority);  // a refused priority is not an error
    }
    ::ResumeThread(impl.handle);
    return thread;
}

uint32_t Thread::Id() const { return m_pImpl->id; }

void Thread::WaitUntilRunning() { ::WaitForSingleObject(m_pImpl->running, INFINITE); }

int Thread::Join() {
    Impl& impl = *m_pImpl;
    ::EnterCriticalSection(&impl.joinLock);
    if (impl.joinable && impl.id == ::GetCurrentThreadId()) {
        // A thread that ends its own owner cannot wait for itself.
        ::CloseHandle(impl.handle);
        impl.handle = nullptr;
        impl.joinable = false;
    } else if (impl.joinable) {
        ::WaitForSingleObject(impl.handle, INFINITE);
        DWORD code = 0;
        if (::GetExitCodeThread(impl.handle, &code)) impl.exitCode = static_cast<int>(code);
        ::CloseHandle(impl.handle);
        impl.handle = nullptr;
        impl.joinable = false;
    }
    const int exitCode = impl.exitCode;
    ::LeaveCriticalSection(&impl.joinLock);
    return exitCode;
}

bool Thread::IsJoinable() const {
    ::EnterCriticalSection(&m_pImpl->joinLock);
    const bool joinable = m_pImpl->joinable;
    ::LeaveCriticalSection(&m_pImpl->joinLock);
    return joinable;
}

uint32_t Thread::CurrentThreadId() { return ::GetCurrentThreadId(); }

// The system's scheduler has no class that forgoes wake-up preemption; the thread stays as it is.
bool Thread::YieldToWakers() { return true; }

}  // namespace keelway::platform
