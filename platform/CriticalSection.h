#pragma once
#include <memory>

#include "platform/ThreadAnnotations.h"

namespace keelway::platform {

// A lock that the thread holding it may enter again; every Enter needs its own Leave.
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
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace keelway::platform
