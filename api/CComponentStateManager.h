#pragma once
#include <atomic>
#include <cstdint>

// The lifecycle state of the whole library. The state only grows, one step at a time, by atomic
// increments, so two concurrent transitions cannot both succeed for the same step.
class CComponentStateManager {
public:
    enum : int32_t {
        kUninitialized = 0,
        kInitialized = 1,
        kSynchronizationStarted = 2,
        kSynchronizationCompleted = 3,
        kStarted = 4,
        kStopped = 5,
    };

    CComponentStateManager() = default;
    virtual ~CComponentStateManager() = default;
    CComponentStateManager(const CComponentStateManager&) = delete;
    CComponentStateManager& operator=(const CComponentStateManager&) = delete;

    // Transitions: 0 success, -1 failure (logged).
    int16_t SetComponentStateInitialized();
    int16_t SetComponentStateSynchronizationStarted();
    int16_t SetComponentStateSynchronizationCompleted();
    int16_t SetComponentStateStarted();
    int16_t SetComponentStateStopped();

    // Tests: 1 true, 0 false.
    int32_t IsComponentStateUninitialized() const;
    int32_t IsComponentStateInitialized() const;
    // Also true once started, so entities can still be added while messages flow.
    int32_t IsComponentStateSynchronizationStarted() const;
    int32_t IsComponentStateSynchronizationCompleted() const;
    int32_t IsComponentStateStarted() const;

    int32_t GetComponentState() const { return m_lComponentState.load(); }

private:
    int16_t Advance(const char* szFunction, int32_t nRequired, int32_t nTarget);

    std::atomic<int32_t> m_lComponentState{kUninitialized};
};
