#include "platform/ConditionVariable.h"

#include "CriticalSectionImpl.h"

namespace keelway::platform {

struct ConditionVariable::Impl {
    CONDITION_VARIABLE condition;
};

ConditionVariable::ConditionVariable() : m_pImpl(std::make_unique<Impl>()) {
    ::InitializeConditionVariable(&m_pImpl->condition);
}

// A condition variable holds no system resource: nothing to delete.
ConditionVariable::~ConditionVariable() = default;

bool ConditionVariable::Wait(CriticalSection& cs) {
    // SleepConditionVariableCS requires the critical section entered exactly once.
    if (cs.m_nDepth != 1) return false;
    cs.m_nDepth = 0;
    const BOOL slept = ::SleepConditionVariableCS(&m_pImpl->condition, &cs.m_pImpl->section, INFINITE);
    // Held again on every return, also a failed one.
    cs.m_nDepth = 1;
    return slept != 0;
}

void ConditionVariable::WakeOne() { ::WakeConditionVariable(&m_pImpl->condition); }

void ConditionVariable::WakeAll() { ::WakeAllConditionVariable(&m_pImpl->condition); }

}  // namespace keelway::platform
