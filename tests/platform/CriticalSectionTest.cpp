#include <gtest/gtest.h>

#include "platform/CriticalSection.h"
#include "platform/ScopedLock.h"
#include "platform/Thread.h"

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

TEST(CriticalSection, HolderMayEnterAgainAndEachEnterNeedsItsLeave) {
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

TEST(CriticalSection, ScopedLockHoldsUntilItsScopeEnds) {
    CriticalSection lock;
    {
        ScopedLock outer(lock);
        ScopedLock inner(lock);
        EXPECT_EQ(OtherThreadCanEnter(lock), 0);
    }
    EXPECT_EQ(OtherThreadCanEnter(lock), 1);
}

}  // namespace
