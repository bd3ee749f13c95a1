#include <gtest/gtest.h>

#include <atomic>

#include "PlatformErrorNumbers.h"
#include "platform/AutoResetEvent.h"
#include "platform/Thread.h"

using keelway::platform::AutoResetEvent;
using keelway::platform::Thread;

namespace {

struct Seen {
    int parameterValue = 0;
    uint32_t threadId = 0;
    AutoResetEvent release;
    std::atomic<bool> finished{false};
};

// Records what the thread saw, holds until released, and returns 40 plus the parameter value.
int RecordAndHold(void* parameter) {
    auto* seen = static_cast<Seen*>(parameter);
    seen->threadId = Thread::CurrentThreadId();
    seen->release.Wait();
    seen->finished = true;
    return 40 + seen->parameterValue;
}

TEST(Thread, RunsTheProcedureWithItsParameterAndJoinReturnsTheExitCode) {
    Seen seen;
    seen.parameterValue = 2;
    auto thread = Thread::Start(&RecordAndHold, &seen, Thread::kPriorityNormal);
    ASSERT_TRUE(thread);
    EXPECT_TRUE(thread->IsJoinable());
    seen.release.Set();
    EXPECT_EQ(thread->Join(), 42);
    EXPECT_FALSE(thread->IsJoinable());
    EXPECT_EQ(thread->Join(), 42);  // a second Join only repeats the code
}

TEST(Thread, IdIsTheKernelIdOfTheNewThreadAndKnownWhenStartReturns) {
    Seen seen;
    auto thread = Thread::Start(&RecordAndHold, &seen, Thread::kPriorityNormal);
    ASSERT_TRUE(thread);
    const uint32_t idAtStart = thread->Id();  // read while the procedure is still held
    EXPECT_NE(idAtStart, 0u);
    EXPECT_NE(idAtStart, Thread::CurrentThreadId());
    thread->WaitUntilRunning();
    seen.release.Set();
    thread->Join();
    EXPECT_EQ(seen.threadId, idAtStart);
    EXPECT_EQ(thread->Id(), idAtStart);
}

TEST(Thread, WaitUntilRunningReturnsWhileTheProcedureStillRuns) {
    Seen seen;
    auto thread = Thread::Start(&RecordAndHold, &seen, Thread::kPriorityNormal);
    ASSERT_TRUE(thread);
    thread->WaitUntilRunning();
    thread->WaitUntilRunning();  // once running, it does not wait again
    EXPECT_FALSE(seen.finished.load());
    EXPECT_TRUE(thread->IsJoinable());
    seen.release.Set();
    EXPECT_EQ(thread->Join(), 40);
}

TEST(Thread, DestructorWaitsForTheProcedureToReturn) {
    Seen seen;
    auto thread = Thread::Start(&RecordAndHold, &seen, Thread::kPriorityNormal);
    ASSERT_TRUE(thread);
    seen.release.Set();
    thread.reset();
    EXPECT_TRUE(seen.finished.load());
}

struct SelfJoin {
    Thread* self = nullptr;
    AutoResetEvent known;
    AutoResetEvent done;
    int joinResult = -1;
};

int JoinItself(void* parameter) {
    auto* shared = static_cast<SelfJoin*>(parameter);
    shared->known.Wait();
    shared->joinResult = shared->self->Join();
    shared->done.Set();
    return 5;
}

TEST(Thread, JoinFromTheThreadItselfReturnsInsteadOfHanging) {
    SelfJoin shared;
    auto thread = Thread::Start(&JoinItself, &shared, Thread::kPriorityNormal);
    ASSERT_TRUE(thread);
    shared.self = thread.get();
    shared.known.Set();
    shared.done.Wait();
    EXPECT_EQ(shared.joinResult, 0);
    EXPECT_FALSE(thread->IsJoinable());
}

int ReturnParameter(void* parameter) { return *static_cast<int*>(parameter); }

TEST(Thread, EveryPriorityStartsARunningThread) {
    // Raising may be refused for want of rights; the thread must run all the same.
    for (int priority : {-2, -1, 0, 1, 2}) {
        int value = priority + 10;
        auto thread = Thread::Start(&ReturnParameter, &value, priority);
        ASSERT_TRUE(thread) << "priority " << priority;
        EXPECT_EQ(thread->Join(), value) << "priority " << priority;
    }
}

TEST(Thread, StartWithoutProcedureFailsWithAnErrorNumber) {
    uint32_t errorNumber = 0;
    EXPECT_EQ(Thread::Start(nullptr, nullptr, Thread::kPriorityNormal, &errorNumber), nullptr);
    EXPECT_EQ(errorNumber, kErrorInvalidArgument);
}

}  // namespace
