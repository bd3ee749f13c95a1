#pragma once
// Whether a thread other than the caller can take a lock now, for tests of who holds it.
#include "platform/CriticalSection.h"
#include "platform/Thread.h"

namespace keelway_test {

// Exit code 1 when another thread could take the lock (and gave it back at once).
inline int TryFromOtherThread(void* parameter) {
    auto* lock = static_cast<keelway::platform::CriticalSection*>(parameter);
    if (!lock->TryEnter()) return 0;
    lock->Leave();
    return 1;
}

// 1 when another thread could take it, 0 when not, -1 when no thread could be started.
inline int OtherThreadCanEnter(keelway::platform::CriticalSection& lock) {
    using keelway::platform::Thread;
    auto thread = Thread::Start(&TryFromOtherThread, &lock, Thread::kPriorityNormal);
    return thread ? thread->Join() : -1;
}

}  // namespace keelway_test
