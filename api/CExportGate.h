#pragma once
#include <atomic>
#include <cstdint>

// The door every export passes. While it is open a call enters, does its work and leaves; the
// teardown closes it, waits until the calls inside have left, and only then frees the globals.
// A call that finds it closed does nothing. Entering and leaving cost one atomic operation each.
//
// The gate has no destructor and no constructor that runs code, so it is usable before the
// library's globals exist and after its C++ statics are gone (the detach at process exit runs
// after them).
//
// Threads: Enter and Leave on any host thread; Close on the thread that tears down; Open at
// attach, while no export runs.
class CExportGate {
public:
    // true: the caller is inside and must Leave. false: closed, the caller must touch nothing.
    bool Enter();
    void Leave();
    // Closes the gate and waits until no call is inside. true for the one call that closed it;
    // false (without waiting) when it was closed already.
    // REQUIRES: the calling thread is not inside.
    bool Close();
    void Open();

private:
    static constexpr uint32_t kClosed = 0x80000000u;
    // kClosed, and the count of calls inside in the bits below it.
    std::atomic<uint32_t> m_nState{0};
};

// The one gate of the library's exports.
CExportGate& ExportGate();

// Enters the gate for one scope; Entered() tells whether the call may go on.
class CExportGateScope {
public:
    CExportGateScope() : m_bEntered(ExportGate().Enter()) {}
    ~CExportGateScope() { Leave(); }
    CExportGateScope(const CExportGateScope&) = delete;
    CExportGateScope& operator=(const CExportGateScope&) = delete;
    bool Entered() const { return m_bEntered; }
    // Leaves before the scope ends (a stop leaves before it tears down).
    void Leave() {
        if (m_bEntered) ExportGate().Leave();
        m_bEntered = false;
    }

private:
    bool m_bEntered;
};
