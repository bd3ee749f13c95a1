#include "api/CComponentStateManager.h"

#include "logging/CUtilityManager.h"

namespace {
constexpr int32_t kAnyButUninitialized = -1;
}

int16_t CComponentStateManager::Advance(const char* szFunction, int32_t nRequired,
                                        int32_t nTarget) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CComponentStateManager", szFunction);

    const int32_t nCurrent = m_lComponentState.load();
    const bool bAllowed = (nRequired == kAnyButUninitialized) ? (nCurrent != kUninitialized)
                                                              : (nCurrent == nRequired);
    if (!bAllowed) {
        CUtilityManager::Report(rec, -10000, -499, "Invalid State.");
        return -1;
    }
    // The read and the increment are apart: the increment's own result tells whether another
    // transition ran in between. The incremented value stays either way.
    const int32_t nNew = m_lComponentState.fetch_add(1) + 1;
    if (nNew != nTarget) {
        CUtilityManager::Report(rec, -10000, -499, "Invalid State after increment.");
        return -1;
    }
    return 0;
}

int16_t CComponentStateManager::SetComponentStateInitialized() {
    return Advance("SetComponentStateInitialized", kUninitialized, kInitialized);
}

int16_t CComponentStateManager::SetComponentStateSynchronizationStarted() {
    return Advance("SetComponentStateSynchronizationStarted", kInitialized,
                   kSynchronizationStarted);
}

int16_t CComponentStateManager::SetComponentStateSynchronizationCompleted() {
    return Advance("SetComponentStateSynchronizationCompleted", kSynchronizationStarted,
                   kSynchronizationCompleted);
}

int16_t CComponentStateManager::SetComponentStateStarted() {
    return Advance("SetComponentStateStarted", kSynchronizationCompleted, kStarted);
}

int16_t CComponentStateManager::SetComponentStateStopped() {
    return Advance("SetComponentStateStopped", kAnyButUninitialized, kStopped);
}

int32_t CComponentStateManager::IsComponentStateUninitialized() const {
    return m_lComponentState.load() == kUninitialized ? 1 : 0;
}

int32_t CComponentStateManager::IsComponentStateInitialized() const {
    return m_lComponentState.load() == kInitialized ? 1 : 0;
}

int32_t CComponentStateManager::IsComponentStateSynchronizationStarted() const {
    const int32_t nState = m_lComponentState.load();
    return (nState == kSynchronizationStarted || nState == kStarted) ? 1 : 0;
}

int32_t CComponentStateManager::IsComponentStateSynchronizationCompleted() const {
    return m_lComponentState.load() == kSynchronizationCompleted ? 1 : 0;
}

int32_t CComponentStateManager::IsComponentStateStarted() const {
    return m_lComponentState.load() == kStarted ? 1 : 0;
}
