#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/ConditionVariable.h"
#include "platform/CriticalSection.h"
#include "platform/ScopedLock.h"
#include "platform/Thread.h"
#include "platform/ThreadAnnotations.h"

#include "OtherThreadCanEnter.h"

using keelway::platform::ConditionVariable;
using keelway::platform::CriticalSection;
using keelway::platform::ScopedLock;
using keelway::platform::Thread;
using keelway_test::OtherThreadCanEnter;

namespace {

// What the threads of a test share; every field under cs.
struct Shared {
    CriticalSection cs;
    ConditionVariable changed;  // waiting, turn or ready changed
    int waiting = 0;            // threads that are inside their wait for ready
    bool ready = false;
    int turn = 0;
    int refused = 0;            // waits that returned false
};

// Waits for ready, after counting itself as waiting.
int WaitForReady(void* parameter) {
    auto* s = static_cast<Shared*>(parameter);
    ScopedLock lock(s->cs);
    ++s->waiting;
    s->changed.WakeAll();
    while (!s->ready) {
        if (!s->changed.Wait(s->cs)) ++s->refused;
    }
    return 1;
}

TEST(ConditionVariable, AWaitGivesTheLockUpWhileAsleepAndWakeAllEndsEveryWait) {
    Shared s;
    constexpr int kWaiters = 4;
    std::vector<std::unique_ptr<Thread>> threads;
    for (int i = 0; i < kWaiters; ++i) {
        threads.push_back(Thread::Start(&WaitForReady, &s, Thread::kPriorityNormal));
        ASSERT_TRUE(threads.back());
    }
    {
        // Taken only while the others are inside their waits, after each counted itself.
        ScopedLock lock(s.cs);
        while (s.waiting < kWaiters) ASSERT_TRUE(s.changed.Wait(s.cs));
        s.ready = true;
    }
    s.changed.WakeAll();
    for (auto& thread : threads) EXPECT_EQ(1, thread->Join());
    EXPECT_EQ(0, s.refused);
}

// Two threads hand a turn to each other under one lock: a wake lost between looking at the
// turn and sleeping would stop both.
int TakeOddTurns(void* parameter) {
    auto* s = static_cast<Shared*>(parameter);
    ScopedLock lock(s->cs);
    for (;;) {
        while (s->turn % 2 == 0) {
            if (!s->changed.Wait(s->cs)) ++s->refused;
        }
        if (s->turn < 0) return 1;
        ++s->turn;
        s->changed.WakeOne();
    }
}

TEST(ConditionVariable, TwoThreadsHandingATurnToEachOtherNeverMissAWake) {
    Shared s;
    auto other = Thread::Start(&TakeOddTurns, &s, Thread::kPriorityNormal);
    ASSERT_TRUE(other);
    constexpr int kTurns = 2000;
    {
        ScopedLock lock(s.cs);
        while (s.turn < kTurns) {
            ++s.turn;  // odd: the other's turn
            s.changed.WakeOne();
            while (s.turn % 2 == 1) ASSERT_TRUE(s.changed.Wait(s.cs));
        }
        s.turn = -1;  // odd as well: the other ends
        s.changed.WakeOne();
    }
    EXPECT_EQ(1, other->Join());
    EXPECT_EQ(0, s.refused);
}

// A sleeping holder of a section entered twice would keep it held for good: such a wait is
// refused, and the section stays as it was. (The lock analysis does not count re-entries.)
void WaitOnASectionEnteredTwice() NO_THREAD_SAFETY_ANALYSIS {
    CriticalSection cs;
    ConditionVariable condition;
    cs.Enter();
    cs.Enter();
    EXPECT_FALSE(condition.Wait(cs));
    EXPECT_EQ(0, OtherThreadCanEnter(cs));
    cs.Leave();
    EXPECT_EQ(0, OtherThreadCanEnter(cs));
    cs.Leave();
    EXPECT_EQ(1, OtherThreadCanEnter(cs));
}

TEST(ConditionVariable, AWaitOnASectionEnteredTwiceIsRefusedAndLeavesItHeld) { WaitOnASectionEnteredTwice(); }

}  // namespace
