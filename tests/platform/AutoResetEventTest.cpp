#include <gtest/gtest.h>

#include <atomic>

#include "platform/AutoResetEvent.h"
#include "platform/MonotonicClock.h"
#include "platform/Thread.h"

using keelway::platform::AutoResetEvent;
using keelway::platform::MonotonicClock;
using keelway::platform::Thread;
using WaitResult = AutoResetEvent::WaitResult;

namespace {

TEST(AutoResetEvent, StartsUnsignalled) {
    AutoResetEvent event;
    EXPECT_EQ(event.Wait(0), WaitResult::TimedOut);
}

TEST(AutoResetEvent, SetBeforeWaitIsKeptForExactlyOneWait) {
    AutoResetEvent event;
    ASSERT_TRUE(event.Set());
    ASSERT_TRUE(event.Set());  // a second Set before the wait adds nothing
    EXPECT_EQ(event.Wait(AutoResetEvent::kInfinite), WaitResult::Signalled);
    EXPECT_EQ(event.Wait(0), WaitResult::TimedOut);
}

TEST(AutoResetEvent, WaitTimesOutWhenNobodySets) {
    AutoResetEvent first, second;
    AutoResetEvent* events[] = {&first, &second};
    EXPECT_EQ(first.Wait(5), WaitResult::TimedOut);
    EXPECT_EQ(AutoResetEvent::WaitAny(events, 2, 5), -1);
    EXPECT_EQ(AutoResetEvent::WaitAny(events, 2, 0), -1);
    // A lazy wait keeps its time limit whether it ends in the doze or blocked after it; a doze
    // far longer than the limit is cut to it.
    const AutoResetEvent::Doze dozes[] = {{100, 1000}, {100, 0xFFFFFFFFu}, {0, 0}};
    for (const AutoResetEvent::Doze& doze : dozes) {
        const uint64_t start = MonotonicClock::Milliseconds();
        EXPECT_EQ(first.WaitLazily(doze, 5), WaitResult::TimedOut);
        EXPECT_EQ(AutoResetEvent::WaitAnyLazily(events, 2, doze, 5), -1);
        EXPECT_EQ(AutoResetEvent::WaitAnyLazily(events, 2, doze, 0), -1);
        EXPECT_GE(MonotonicClock::Milliseconds() - start, 10u);
    }
}

// Two threads wait on one event. Each Set must release exactly one of them: after two Sets
// both have returned and nothing is left over for a third wait.
struct TwoWaiters {
    AutoResetEvent event;
    AutoResetEvent woke;
    std::atomic<int> wakes{0};
};

int WaitOnce(void* parameter) {
    auto* shared = static_cast<TwoWaiters*>(parameter);
    if (shared->event.Wait() != WaitResult::Signalled) return 1;
    shared->wakes.fetch_add(1);
    shared->woke.Set();
    return 0;
}

TEST(AutoResetEvent, OneSetReleasesOneOfTwoWaiters) {
    TwoWaiters shared;
    auto first = Thread::Start(&WaitOnce, &shared, Thread::kPriorityNormal);
    auto second = Thread::Start(&WaitOnce, &shared, Thread::kPriorityNormal);
    ASSERT_TRUE(first && second);
    first->WaitUntilRunning();
    second->WaitUntilRunning();

    shared.event.Set();
    ASSERT_EQ(shared.woke.Wait(), WaitResult::Signalled);
    shared.event.Set();
    EXPECT_EQ(first->Join(), 0);
    EXPECT_EQ(second->Join(), 0);

    EXPECT_EQ(shared.wakes.load(), 2);
    // Had one Set released both waiters, the second Set would still be pending here.
    EXPECT_EQ(shared.event.Wait(0), WaitResult::TimedOut);
}

TEST(AutoResetEvent, WaitAnyReportsTheFirstSetEventOfTheListAndConsumesOnlyIt) {
    AutoResetEvent a, b, c;
    AutoResetEvent* events[] = {&a, &b, &c};
    c.Set();
    b.Set();
    EXPECT_EQ(AutoResetEvent::WaitAny(events, 3, 0), 1);
    EXPECT_EQ(b.Wait(0), WaitResult::TimedOut);
    EXPECT_EQ(a.Wait(0), WaitResult::TimedOut);
    EXPECT_EQ(AutoResetEvent::WaitAny(events, 3, AutoResetEvent::kInfinite), 2);
    EXPECT_EQ(AutoResetEvent::WaitAny(events, 3, 0), -1);
}

struct AnyWaiter {
    AutoResetEvent first;
    AutoResetEvent second;
};

int WaitForEither(void* parameter) {
    auto* shared = static_cast<AnyWaiter*>(parameter);
    AutoResetEvent* events[] = {&shared->first, &shared->second};
    return AutoResetEvent::WaitAny(events, 2);
}

TEST(AutoResetEvent, WaitAnyWakesForAnEventSetWhileItWaits) {
    AnyWaiter shared;
    auto waiter = Thread::Start(&WaitForEither, &shared, Thread::kPriorityNormal);
    ASSERT_TRUE(waiter);
    waiter->WaitUntilRunning();
    shared.second.Set();
    EXPECT_EQ(waiter->Join(), 1);
    EXPECT_EQ(shared.second.Wait(0), WaitResult::TimedOut);
    EXPECT_EQ(shared.first.Wait(0), WaitResult::TimedOut);
}

// A producer sets, a consumer waits, many times over; every hand-over must arrive, whatever
// the interleaving of the Set with the consumer's entry into its wait: blocking at once, or
// dozing (a Set then only marks the event) for ever, for none of the time, or briefly, so that
// Sets land both while it dozes and once it blocks.
struct PingPong {
    AutoResetEvent ping;
    AutoResetEvent stop;
    AutoResetEvent pong;
    bool lazy = false;
    AutoResetEvent::Doze doze;
    uint32_t timeoutMs = AutoResetEvent::kInfinite;  // a lazy wait's limit; it waits again after one
    int rounds = 0;
};

int AnswerPings(void* parameter) {
    auto* shared = static_cast<PingPong*>(parameter);
    AutoResetEvent* events[] = {&shared->stop, &shared->ping};
    for (;;) {
        int which = shared->lazy ? AutoResetEvent::WaitAnyLazily(events, 2, shared->doze, shared->timeoutMs)
                                 : AutoResetEvent::WaitAny(events, 2);
        if (which == -1 && shared->timeoutMs != AutoResetEvent::kInfinite) continue;
        if (which == 0) return shared->rounds;
        if (which != 1) return -1;
        ++shared->rounds;
        shared->pong.Set();
    }
}

TEST(AutoResetEvent, NoSetIsLostAcrossManyHandOvers) {
    struct Case {
        const char* name;
        bool lazy;
        AutoResetEvent::Doze doze;
        int rounds;
        uint32_t timeoutMs = AutoResetEvent::kInfinite;
    };
    const Case cases[] = {
        {"blocking", false, {}, 2000},
        {"dozing throughout", true, {50, 0xFFFFFFFFu}, 500},
        {"doze of no length", true, {50, 0}, 500},
        {"short doze", true, {20, 100}, 500},
        // Sets land in the doze, in the block after it, and as a wait times out.
        {"short doze, then a limited block", true, {20, 100}, 500, 1},
        {"doze cut by the limit", true, {20, 0xFFFFFFFFu}, 500, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PingPong shared;
        shared.lazy = c.lazy;
        shared.doze = c.doze;
        shared.timeoutMs = c.timeoutMs;
        auto answerer = Thread::Start(&AnswerPings, &shared, Thread::kPriorityNormal);
        ASSERT_TRUE(answerer);
        for (int i = 0; i < c.rounds; ++i) {
            shared.ping.Set();
            ASSERT_EQ(shared.pong.Wait(), WaitResult::Signalled);
        }
        shared.stop.Set();
        EXPECT_EQ(answerer->Join(), c.rounds);
    }
}

TEST(AutoResetEvent, LazyWaitsConsumeOneSetAndTheFirstOfTheList) {
    AutoResetEvent a, b, c;
    AutoResetEvent* events[] = {&a, &b, &c};
    const AutoResetEvent::Doze doze{100, 1000};
    c.Set();
    b.Set();
    EXPECT_EQ(AutoResetEvent::WaitAnyLazily(events, 3, doze), 1);
    EXPECT_EQ(AutoResetEvent::WaitAnyLazily(events, 3, doze), 2);
    EXPECT_EQ(AutoResetEvent::WaitAny(events, 3, 0), -1);
    a.Set();
    a.Set();  // two Sets before the wait count as one
    EXPECT_EQ(a.WaitLazily(doze), WaitResult::Signalled);
    EXPECT_EQ(a.Wait(0), WaitResult::TimedOut);
}

}  // namespace
