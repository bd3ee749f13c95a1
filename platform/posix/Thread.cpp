#include "platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace keelway::platform {

namespace {

// Nice steps per Win32 priority step. Lowering always works; raising needs rights the
// process usually lacks, and then the thread simply runs at the normal priority.
constexpr int kNicePerStep = 5;

std::atomic<uint32_t> g_nThreadsStarted{0};  // threads ever started by this library

// A thread's id never changes, so the kernel is asked once per thread (the send path asks for
// every message).
uint32_t KernelThreadId() {
    thread_local uint32_t t_nId = 0;
    if (t_nId == 0) t_nId = static_cast<uint32_t>(::syscall(SYS_gettid));
    return t_nId;
}

void ApplyPriority(uint32_t tid, int priority) {
    if (priority == Thread::kPriorityNormal) return;
    int steps = std::clamp(priority, -2, 2);
    errno = 0;
    int current = ::getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return;
    int wanted = std::clamp(current - steps * kNicePerStep, -20, 19);
    (void)::setpriority(PRIO_PROCESS, tid, wanted);  // a refused raise is not an error
}

}  // namespace

struct Thread::Impl {
    Procedure procedure = nullptr;
    void* parameter = nullptr;
    int priority = kPriorityNormal;

    pthread_t handle{};

    std::mutex mutex;
    std::condition_variable changed;
    uint32_t id = 0;
    bool idKnown = false;
    bool running = false;

    std::mutex joinMutex;  // serialises Join, so two callers never join the same handle
    bool joinable = false;
    int exitCode = 0;

    static void* Run(void* argument);
};

void* Thread::Impl::Run(void* argument) {
    // The thread holds its own reference, so the state outlives an early owner destructor.
    auto* held = static_cast<std::shared_ptr<Impl>*>(argument);
    std::shared_ptr<Impl> impl = std::move(*held);
    delete held;

    uint32_t tid = KernelThreadId();
    ApplyPriority(tid, impl->priority);
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->id = tid;
        impl->idKnown = true;
        impl->running = true;
    }
    impl->changed.notify_all();

    int exitCode = impl->procedure(impl->parameter);
    return reinterpret_cast<void*>(static_cast<intptr_t>(exitCode));
}

Thread::Thread() : m_pImpl(std::make_shared<Impl>()) {}

Thread::~Thread() {
    if (IsJoinable()) Join();
}

std::unique_ptr<Thread> Thread::Start(Procedure procedure, void* parameter, int priority,
                                      uint32_t* errorNumber) {
    if (procedure == nullptr) {
        if (errorNumber != nullptr) *errorNumber = EINVAL;
        errno = EINVAL;
        return nullptr;
    }
    std::unique_ptr<Thread> thread(new Thread());
    Impl& impl = *thread->m_pImpl;
    impl.procedure = procedure;
    impl.parameter = parameter;
    impl.priority = priority;

    auto* handOver = new std::shared_ptr<Impl>(thread->m_pImpl);
    int error = ::pthread_create(&impl.handle, nullptr, &Impl::Run, handOver);
    if (error != 0) {
        delete handOver;
        if (errorNumber != nullptr) *errorNumber = static_cast<uint32_t>(error);
        errno = error;
        return nullptr;
    }
    impl.joinable = true;
    g_nThreadsStarted.fetch_add(1);

    // The kernel id exists only once the thread runs; callers rely on it right after Start.
    std::unique_lock<std::mutex> lock(impl.mutex);
    impl.changed.wait(lock, [&] { return impl.idKnown; });
    return thread;
}

uint32_t Thread::Id() const {
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->id;
}

void Thread::WaitUntilRunning() {
    std::unique_lock<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->changed.wait(lock, [&] { return m_pImpl->running; });
}

int Thread::Join() {
    Impl& impl = *m_pImpl;
    std::lock_guard<std::mutex> lock(impl.joinMutex);
    if (impl.joinable && ::pthread_equal(impl.handle, ::pthread_self())) {
        // A thread that ends its own owner cannot wait for itself.
        ::pthread_detach(impl.handle);
        impl.joinable = false;
    } else if (impl.joinable) {
        void* result = nullptr;
        ::pthread_join(impl.handle, &result);
        impl.exitCode = static_cast<int>(reinterpret_cast<intptr_t>(result));
        impl.joinable = false;
    }
    return impl.exitCode;
}

bool Thread::IsJoinable() const {
    std::lock_guard<std::mutex> lock(m_pImpl->joinMutex);
    return m_pImpl->joinable;
}

uint32_t Thread::CurrentThreadId() { return KernelThreadId(); }

bool Thread::YieldToWakers() {
    sched_param parameter{};
    parameter.sched_priority = 0;  // the only value SCHED_BATCH takes
    return ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &parameter) == 0;
}

bool Thread::AnyEverStarted() { return g_nThreadsStarted.load() != 0; }

}  // namespace keelway::platform
