#include <gtest/gtest.h>

#include "platform/CriticalSection.h"
#include "platform/ScopedLock.h"
#include "platform/Thread.h"
#include "platform/ThreadAnnotations.h"

using keelway::platform::CriticalSection;
using keelway::platform::ScopedLock;
using keelway::platform::Thread;

namespace {

// Exit code 1 when another thread could take the lock (and gave it back at once).
int TryFromOtherThread(void* parameter) {
    auto* lock = static_cast<CriticalSection*>(parameter);
    if (!lock->TryEnter()) return 0;
    lock->Leave();
    return 1;
}

int OtherThreadCanEnter(CriticalSection& lock) {
    auto thread = Thread::Start(&TryFromOtherThread, &lock, Thread::kPriorityNormal);
    return thread ? thread->Join() : -1;
}

// These tests enter a lock the thread holds already, which the thread-safety analysis (a lock is
// held or not) reports as an error: their bodies are kept out of it.
void EnterThreeTimesLeaveThreeTimes() NO_THREAD_SAFETY_ANALYSIS {
    CriticalSection lock;
    lock.Enter();
    ASSERT_TRUE(lock.TryEnter());
    lock.Enter();
    EXPECT_EQ(OtherThreadCanEnter(lock), 0);
    lock.Leave();
    lock.Leave();
    EXPECT_EQ(OtherThreadCanEnter(lock), 0);
    lock.Leave();
    EXPECT_EQ(OtherThreadCanEnter(lock), 1);
}

void NestTwoScopedLocks() NO_THREAD_SAFETY_ANALYSIS {
    CriticalSection lock;
    {
        ScopedLock outer(lock);
        ScopedLock inner(lock);
        EXPECT_EQ(OtherThreadCanEnter(lock), 0);
    }
    EXPECT_EQ(OtherThreadCanEnter(lock), 1);
}

TEST(CriticalSection, HolderMayEnterAgainAndEachEnterNeedsItsLeave) { EnterThreeTimesLeaveThreeTimes(); }

TEST(CriticalSection, ScopedLockHoldsUntilItsScopeEnds) { NestTwoScopedLocks(); }

}  // namespace
