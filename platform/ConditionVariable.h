#pragma once
#include <memory>

#include "platform/CriticalSection.h"
#include "platform/ThreadAnnotations.h"

namespace keelway::platform {

// Lets a thread sleep until others, under the same critical section, changed what it waits for.
// A wait may also end with no wake at all, so the waiter looks at its condition again, under
// the lock, every time:
//
//     ScopedLock lock(cs);
//     while (!ready) cv.Wait(cs);
//
// and the thread that makes the change does so under cs, then wakes. Unlike an auto-reset event,
// nothing is remembered: a wake with no thread asleep is lost, which is why the condition, not
// the wake, is what the waiter trusts.
//
// The critical section is re-entrant, but a wait can give it up only when its caller holds it
// exactly once: entered twice, it would stay held by the sleeping thread and no thread could
// ever make the change. Such a wait is refused at once (Wait returns false, cs still held as
// before), never slept.
class ConditionVariable {
public:
    ConditionVariable();
    ~ConditionVariable();
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    // Leaves cs, sleeps until woken and enters cs again before it returns, leaving and sleeping
    // as one step: a wake given under cs after the caller looked at its condition is not missed.
    // true: it slept (woken, or for no reason). false: nothing was waited, since cs is entered
    // more than once by the caller (or the system refused the wait).
    // REQUIRES: the calling thread holds cs; every waiter of this variable uses the same cs.
    bool Wait(CriticalSection& cs) REQUIRES(cs);
    // Wakes one sleeping waiter (none when none sleeps). Any thread, with or without cs.
    void WakeOne();
    // Wakes every sleeping waiter. Any thread, with or without cs.
    void WakeAll();

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace keelway::platform
