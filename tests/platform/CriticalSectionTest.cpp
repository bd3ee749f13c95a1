#include <gtest/gtest.h>

#include "platform/CriticalSection.h"
#include "platform/ScopedLock.h"
#include "platform/Thread.h"
#include "platform/ThreadAnnotations.h"

#include "OtherThreadCanEnter.h"

using keelway::platform::CriticalSection;
using keelway::platform::ScopedLock;
using keelway::platform::Thread;
using keelway_test::OtherThreadCanEnter;

namespace {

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
