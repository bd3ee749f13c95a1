#pragma once
#include <atomic>
#include <cstdint>

#include "drainers/CLatencyHistogram.h"

// What happened to the messages of one recovery instance, counted where it happens: accepted on
// the host's call (one relaxed increment, nothing else), delivered and dropped on its send
// thread where the send's outcome is decided. Counters only grow. Messages that are accepted but
// neither delivered nor dropped are waiting.
//
// The send thread also keeps what it holds of the instance (taken from the store, not finished):
// its bytes and the acceptance time of the oldest; the store's part is counted by whoever walks
// the store (see CSendItemAccounting).
//
// Threads: OnAccepted on host threads; the other On... on the instance's send thread; Read on
// any thread (the statistics thread).
class CInstanceStatistics {
public:
    enum DropReason : int { kQueueClosed, kRetryLimit, kStop, kSendFailed, kDropReasons };
    // The reason as the statistics name it ("queue closed", "retry limit", "stop", "send failed").
    static const char* DropReasonText(int nReason);

    explicit CInstanceStatistics(int16_t nRecoveryID = 0) : m_nRecoveryID(nRecoveryID) {}
    CInstanceStatistics(const CInstanceStatistics&) = delete;
    CInstanceStatistics& operator=(const CInstanceStatistics&) = delete;

    int16_t RecoveryID() const { return m_nRecoveryID; }

    // Host call.
    void OnAccepted() { m_nAccepted.fetch_add(1, std::memory_order_relaxed); }
    // Send thread. nLatencyNs: from acceptance to the outcome (0: not measured).
    void OnDelivered(uint64_t nLatencyNs);
    void OnDropped(int nReason);
    void OnRetried() { m_nRetried.fetch_add(1, std::memory_order_relaxed); }
    // Send thread: the queue manager's code of the last failed send, 0 after one worked.
    void SetLastFailure(int32_t nCode) { m_nLastFailure.store(nCode, std::memory_order_relaxed); }
    // Send thread: bytes taken from the store or finished; the oldest held (0: none).
    void AddInHandBytes(int64_t nBytes) { m_nInHandBytes.fetch_add(nBytes, std::memory_order_relaxed); }
    void SetInHandOldest(uint64_t nAcceptedAtNs) { m_nInHandOldestNs.store(nAcceptedAtNs, std::memory_order_relaxed); }

    struct Counts {
        uint64_t nAccepted = 0;
        uint64_t nDelivered = 0;
        uint64_t anDropped[kDropReasons] = {};
        uint64_t nRetried = 0;
        uint64_t nWaiting = 0;  // accepted - delivered - dropped
        int64_t nInHandBytes = 0;
        uint64_t nInHandOldestNs = 0;
        int32_t nLastFailure = 0;
        uint64_t Dropped() const;
    };
    // Outcomes are read before acceptances, so that a message is never finished without being
    // accepted in what this returns.
    Counts Read() const;

    CLatencyHistogram& Latency() { return m_cLatency; }

    // Validator refusals: not accepted by any instance.
    static void OnRefused() { s_nRefused.fetch_add(1, std::memory_order_relaxed); }
    static uint64_t Refused() { return s_nRefused.load(std::memory_order_relaxed); }

private:
    const int16_t m_nRecoveryID;
    // Host threads write the first line, the send thread the second: on one line, every call
    // would fetch it back from the send thread's processor.
    alignas(64) std::atomic<uint64_t> m_nAccepted{0};
    alignas(64) std::atomic<uint64_t> m_nDelivered{0};
    std::atomic<uint64_t> m_anDropped[kDropReasons] = {};
    std::atomic<uint64_t> m_nRetried{0};
    std::atomic<int64_t> m_nInHandBytes{0};
    std::atomic<uint64_t> m_nInHandOldestNs{0};
    std::atomic<int32_t> m_nLastFailure{0};
    CLatencyHistogram m_cLatency;
    static std::atomic<uint64_t> s_nRefused;
};
