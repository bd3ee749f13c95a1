// The lifecycle state: one way, one step at a time, on atomic increments.
#include <atomic>
#include <functional>
#include <memory>

#include "ApiTestSupport.h"
#include "platform/Thread.h"

namespace api_test {
namespace {

constexpr const char* kManager = "CComponentStateManager";

struct Flags {
    int32_t uninitialised, initialised, syncStarted, syncCompleted, started;
};

Flags FlagsOf(const CComponentStateManager& m) {
    return {m.IsComponentStateUninitialized(), m.IsComponentStateInitialized(),
            m.IsComponentStateSynchronizationStarted(),
            m.IsComponentStateSynchronizationCompleted(), m.IsComponentStateStarted()};
}

void ExpectFlags(const CComponentStateManager& m, Flags expected) {
    Flags f = FlagsOf(m);
    EXPECT_EQ(expected.uninitialised, f.uninitialised);
    EXPECT_EQ(expected.initialised, f.initialised);
    EXPECT_EQ(expected.syncStarted, f.syncStarted);
    EXPECT_EQ(expected.syncCompleted, f.syncCompleted);
    EXPECT_EQ(expected.started, f.started);
}

using Transition = int16_t (CComponentStateManager::*)();

struct Step {
    const char* name;
    Transition transition;
};

const Step kSteps[] = {
    {"SetComponentStateInitialized", &CComponentStateManager::SetComponentStateInitialized},
    {"SetComponentStateSynchronizationStarted",
     &CComponentStateManager::SetComponentStateSynchronizationStarted},
    {"SetComponentStateSynchronizationCompleted",
     &CComponentStateManager::SetComponentStateSynchronizationCompleted},
    {"SetComponentStateStarted", &CComponentStateManager::SetComponentStateStarted},
    {"SetComponentStateStopped", &CComponentStateManager::SetComponentStateStopped},
};

TEST_F(ApiTest, EachStateAnswersOnlyItsOwnTestsAlongTheLifecycle) {
    CComponentStateManager m;
    ExpectFlags(m, {1, 0, 0, 0, 0});
    const Flags after[] = {
        {0, 1, 0, 0, 0},  // initialised
        {0, 0, 1, 0, 0},  // synchronisation started
        {0, 0, 0, 1, 0},  // synchronisation completed
        {0, 0, 1, 0, 1},  // started: entities may still come
        {0, 0, 0, 0, 0},  // stopped
    };
    Mark();
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(kSteps[i].name);
        EXPECT_EQ(0, (m.*kSteps[i].transition)());
        EXPECT_EQ(static_cast<int32_t>(i + 1), m.GetComponentState());
        ExpectFlags(m, after[i]);
    }
    EXPECT_TRUE(NewLines().empty());
}

TEST_F(ApiTest, RepeatedTransitionIsRefusedAndLeavesTheState) {
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(kSteps[i].name);
        CComponentStateManager m;
        for (size_t j = 0; j <= i; ++j) ASSERT_EQ(0, (m.*kSteps[j].transition)());
        Mark();
        EXPECT_EQ(-1, (m.*kSteps[i].transition)());
        EXPECT_EQ(static_cast<int32_t>(i + 1), m.GetComponentState());
        EXPECT_EQ(Chain{L(kManager, kSteps[i].name, -10000, -499, "Invalid State.")}, NewLines());
    }
}

TEST_F(ApiTest, SkippingAStepIsRefused) {
    CComponentStateManager m;
    ASSERT_EQ(0, m.SetComponentStateInitialized());
    Mark();
    EXPECT_EQ(-1, m.SetComponentStateStarted());
    EXPECT_EQ(-1, m.SetComponentStateSynchronizationCompleted());
    EXPECT_EQ(1, m.GetComponentState());
    EXPECT_EQ((Chain{L(kManager, "SetComponentStateStarted", -10000, -499, "Invalid State."),
                     L(kManager, "SetComponentStateSynchronizationCompleted", -10000, -499,
                       "Invalid State.")}),
              NewLines());
}

TEST_F(ApiTest, StoppedIsRefusedFromUninitialisedAndOvershootsWhenRepeated) {
    CComponentStateManager m;
    Mark();
    EXPECT_EQ(-1, m.SetComponentStateStopped());
    EXPECT_EQ(0, m.GetComponentState());
    EXPECT_EQ(Chain{L(kManager, "SetComponentStateStopped", -10000, -499, "Invalid State.")},
              NewLines());

    // From any other state the stop passes the check; a second one lands on 6 and says so.
    for (size_t j = 0; j < 5; ++j) ASSERT_EQ(0, (m.*kSteps[j].transition)());
    Mark();
    EXPECT_EQ(-1, m.SetComponentStateStopped());
    EXPECT_EQ(6, m.GetComponentState());
    EXPECT_EQ(Chain{L(kManager, "SetComponentStateStopped", -10000, -499,
                      "Invalid State after increment.")},
              NewLines());
}

TEST_F(ApiTest, StoppedFromAnEarlierStateLosesTheIncrementCheck) {
    CComponentStateManager m;
    ASSERT_EQ(0, m.SetComponentStateInitialized());
    Mark();
    EXPECT_EQ(-1, m.SetComponentStateStopped());  // 1 + 1 is not 5
    EXPECT_EQ(2, m.GetComponentState());
    EXPECT_EQ(Chain{L(kManager, "SetComponentStateStopped", -10000, -499,
                      "Invalid State after increment.")},
              NewLines());
}

TEST_F(ApiTest, TransitionWithoutUtilityManagerTouchesNothing) {
    CComponentStateManager m;
    Mark();
    CUtilityManager* saved = g_pcUtilityManager;
    g_pcUtilityManager = nullptr;
    for (const auto& step : kSteps) EXPECT_EQ(-1, (m.*step.transition)()) << step.name;
    g_pcUtilityManager = saved;
    EXPECT_EQ(0, m.GetComponentState());
    EXPECT_TRUE(NewLines().empty());
}

// Many threads race for the same step: exactly one succeeds, whatever the interleaving.
struct Racer {
    CComponentStateManager* manager;
    std::atomic<int>* ready;
    std::atomic<bool>* go;
    std::atomic<int>* successes;
};

int RaceProc(void* parameter) {
    auto* r = static_cast<Racer*>(parameter);
    r->ready->fetch_add(1);
    while (!r->go->load()) {
    }
    if (r->manager->SetComponentStateInitialized() == 0) r->successes->fetch_add(1);
    return 0;
}

TEST_F(ApiTest, ConcurrentTransitionsNeverBothSucceed) {
    constexpr int kThreads = 4;
    for (int round = 0; round < 20; ++round) {
        CComponentStateManager m;
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<int> successes{0};
        Racer racer{&m, &ready, &go, &successes};
        std::vector<std::unique_ptr<keelway::platform::Thread>> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.push_back(keelway::platform::Thread::Start(
                RaceProc, &racer, keelway::platform::Thread::kPriorityNormal));
            ASSERT_NE(nullptr, threads.back());
        }
        while (ready.load() < kThreads) {
        }
        go.store(true);
        for (auto& t : threads) t->Join();
        EXPECT_EQ(1, successes.load());
        // Losers either saw the state already moved or lost the increment; the state only grew.
        EXPECT_GE(m.GetComponentState(), 1);
    }
}

}  // namespace
}  // namespace api_test
