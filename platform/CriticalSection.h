#pragma once
#include <memory>

#include "platform/ThreadAnnotations.h"

namespace keelway::platform {

// A lock that the thread holding it may enter again; every Enter needs its own Leave. A
// ConditionVariable waits on it only when it is entered once (see there).
class CAPABILITY("mutex") CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() ACQUIRE();
    void Leave() RELEASE();
    // true when the lock was taken without waiting.
    bool TryEnter() TRY_ACQUIRE(true);
    // Tells the analysis that the caller holds the lock (where it cannot see it: a callback run
    // under it). Checks nothing at run time.
    void AssertHeld() const ASSERT_CAPABILITY(this) {}

private:
    friend class ConditionVariable;
    struct Impl;  // defined in the platform's CriticalSectionImpl.h
    std::unique_ptr<Impl> m_pImpl;
    // How often the holding thread has entered the lock and not left it yet; read and written
    // only by that thread, so the lock itself guards it.
    int m_nDepth = 0;
};

}  // namespace keelway::platform
