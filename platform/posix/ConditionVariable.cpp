#include "platform/ConditionVariable.h"

#include <condition_variable>

#include "CriticalSectionImpl.h"

namespace keelway::platform {

// condition_variable_any: the critical section's mutex is a recursive one.
struct ConditionVariable::Impl {
    std::condition_variable_any condition;
};

ConditionVariable::ConditionVariable() : m_pImpl(std::make_unique<Impl>()) {}

ConditionVariable::~ConditionVariable() = default;

bool ConditionVariable::Wait(CriticalSection& cs) {
    // Entered twice, the unlock inside the wait would only count one level down and keep the
    // mutex held while asleep.
    if (cs.m_nDepth != 1) return false;
    cs.m_nDepth = 0;
    m_pImpl->condition.wait(cs.m_pImpl->mutex);
    cs.m_nDepth = 1;
    return true;
}

void ConditionVariable::WakeOne() { m_pImpl->condition.notify_one(); }

void ConditionVariable::WakeAll() { m_pImpl->condition.notify_all(); }

}  // namespace keelway::platform
