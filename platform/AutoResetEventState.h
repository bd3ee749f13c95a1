#pragma once
#include <atomic>
#include <cstdint>

namespace keelway::platform {

// The state word that both platforms' AutoResetEvent keep beside their blocking machinery: the
// signal, and how many threads are blocked on the event (or registered with it from WaitAny).
// A Set that finds no such thread only sets the signal, one atomic operation; once a thread is
// counted, the Set must go to the blocking machinery, which wakes it.
class AutoResetEventState {
public:
    enum class SetOutcome { Marked, AlreadySet, MustWake };

    // Any thread. Marks the signal when nobody is counted; otherwise reports MustWake (or that
    // the signal is already there). A waiter counted meanwhile makes the exchange fail and is seen.
    SetOutcome TryMark() {
        uint32_t current = m_nState.load(std::memory_order_seq_cst);
        for (;;) {
            if (current >= kOneWaiter) return SetOutcome::MustWake;
            if ((current & kSignalled) != 0) return SetOutcome::AlreadySet;
            if (m_nState.compare_exchange_weak(current, current | kSignalled, std::memory_order_seq_cst)) {
                return SetOutcome::Marked;
            }
        }
    }
    // Sets the signal whoever is counted; false when it was already set.
    bool Mark() { return (m_nState.fetch_or(kSignalled, std::memory_order_seq_cst) & kSignalled) == 0; }
    // Takes the signal when it is set.
    bool TryConsume() {
        uint32_t current = m_nState.load(std::memory_order_relaxed);
        while ((current & kSignalled) != 0) {
            if (m_nState.compare_exchange_weak(current, current & ~kSignalled, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    }
    // A waiter is counted before it looks at the signal again, so every Set from then on wakes it.
    void AddWaiter() { m_nState.fetch_add(kOneWaiter, std::memory_order_seq_cst); }
    void RemoveWaiter() { m_nState.fetch_sub(kOneWaiter, std::memory_order_relaxed); }

private:
    static constexpr uint32_t kSignalled = 1;
    static constexpr uint32_t kOneWaiter = 2;
    std::atomic<uint32_t> m_nState{0};
};

}  // namespace keelway::platform
