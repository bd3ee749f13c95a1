#pragma once
#include <cstdint>
#include <memory>

namespace keelway::platform {

// A thread started with a procedure and one parameter. Threads end cooperatively:
// the procedure returns, and the owner joins. Never cut off from outside. On Windows a thread
// holds a reference on the module of this code from its start until it has ended, so unloading
// a library never pulls the code from under its own threads.
class Thread {
public:
    using Procedure = int (*)(void* parameter);

    // Priorities in the Win32 sense: -2 lowest .. 0 normal .. 2 highest.
    static constexpr int kPriorityNormal = 0;

    ~Thread();  // joins when still joinable
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread; returns null and sets *errorNumber (when given) on failure.
    // On success the identifier is already known.
    static std::unique_ptr<Thread> Start(Procedure procedure, void* parameter, int priority,
                                         uint32_t* errorNumber = nullptr);

    // The 32-bit operating-system identifier of the thread (the kernel's thread id).
    uint32_t Id() const;
    // Blocks until the new thread runs: it has entered, or is about to enter, its procedure.
    void WaitUntilRunning();
    // Blocks until the procedure has returned; returns its exit code. Safe to call twice.
    // Called from the thread itself, it cannot wait: the thread is detached and 0 returned.
    int Join();
    bool IsJoinable() const;

    static uint32_t CurrentThreadId();
    // true once this module has started any thread (they may have ended since).
    static bool AnyEverStarted();

    // For worker threads that others wake: the calling thread no longer preempts the thread
    // that woke it, but waits for that thread's time slice to end or for a free processor. On
    // Linux it moves to SCHED_BATCH, which keeps its nice value and so its priority; Windows has
    // no such class and nothing changes there. false when the system refused (nothing changed).
    static bool YieldToWakers();

private:
    Thread();
    struct Impl;
    std::shared_ptr<Impl> m_pImpl;
};

}  // namespace keelway::platform
