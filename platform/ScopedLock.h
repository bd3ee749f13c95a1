#pragma once
#include "platform/CriticalSection.h"

namespace keelway::platform {

// Holds a critical section for the lifetime of the guard, so every path out releases it.
class SCOPED_CAPABILITY ScopedLock {
public:
    explicit ScopedLock(CriticalSection& cs) ACQUIRE(cs) : m_cs(cs) { m_cs.Enter(); }
    ~ScopedLock() RELEASE() { m_cs.Leave(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CriticalSection& m_cs;
};

}  // namespace keelway::platform
