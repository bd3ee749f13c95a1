#pragma once
#include <memory>

namespace keelway::platform {

// A lock that the thread holding it may enter again; every Enter needs its own Leave.
class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    void Leave();
    // true when the lock was taken without waiting.
    bool TryEnter();

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace keelway::platform
