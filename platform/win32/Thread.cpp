#include "platform/Thread.h"

#include <windows.h>
#include <process.h>

#include <atomic>

namespace keelway::platform {

namespace {

// Threads ever started by this module: a library whose threads once ran may hold queues and
// runtime state that only its stop may end. Constant-initialised, trivially destroyed.
std::atomic<uint32_t> g_nThreadsStarted{0};

// A reference on the module that holds this code (the DLL, or the program in a static build),
// so that a host's FreeLibrary leaves a running thread's code in place. null when refused.
HMODULE ReferenceOwnModule() {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              reinterpret_cast<LPCWSTR>(&ReferenceOwnModule), &module)) {
        return nullptr;
    }
    return module;
}

// What the new thread is handed: its state and the module reference it gives back as it ends.
struct HandOver {
    std::shared_ptr<void> impl;
    HMODULE module;
};

}  // namespace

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
    auto* handOver = static_cast<HandOver*>(argument);
    const HMODULE module = handOver->module;
    DWORD code = 0;
    {
        // The thread holds its own reference, so the state outlives an early owner destructor.
        std::shared_ptr<Impl> impl = std::static_pointer_cast<Impl>(std::move(handOver->impl));
        delete handOver;
        ::SetEvent(impl->running);
        code = static_cast<DWORD>(impl->procedure(impl->parameter));
    }
    // Nothing of the module runs after this: the system gives the reference back and ends the
    // thread, and the last reference unloads the module outside this code.
    if (module != nullptr) ::FreeLibraryAndExitThread(module, code);
    return code;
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
    auto* handOver = new HandOver{thread->m_pImpl, ReferenceOwnModule()};
    unsigned id = 0;
    const uintptr_t handle = ::_beginthreadex(nullptr, 0, &Impl::Run, handOver, CREATE_SUSPENDED, &id);
    if (handle == 0) {
        const DWORD error = ::GetLastError() != 0 ? ::GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
        // Called from a running export or program, so this is never the module's last reference.
        if (handOver->module != nullptr) ::FreeLibrary(handOver->module);
        delete handOver;
        if (errorNumber != nullptr) *errorNumber = error;
        ::SetLastError(error);
        return nullptr;
    }
    impl.handle = reinterpret_cast<HANDLE>(handle);
    impl.id = id;
    impl.joinable = true;
    g_nThreadsStarted.fetch_add(1);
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

bool Thread::AnyEverStarted() { return g_nThreadsStarted.load() != 0; }

}  // namespace keelway::platform
