#include "drainers/CInstanceStatistics.h"

std::atomic<uint64_t> CInstanceStatistics::s_nRefused{0};

const char* CInstanceStatistics::DropReasonText(int nReason) {
    switch (nReason) {
        case kQueueClosed: return "queue closed";
        case kRetryLimit: return "retry limit";
        case kStop: return "stop";
        default: return "send failed";
    }
}

// Release: a reader that sees the outcome (acquire) also sees the acceptance, which the host's
// call made before the store's lock handed the message to the send thread.
void CInstanceStatistics::OnDelivered(uint64_t nLatencyNs) {
    if (nLatencyNs != 0) m_cLatency.Add(nLatencyNs);
    m_nDelivered.fetch_add(1, std::memory_order_release);
}

void CInstanceStatistics::OnDropped(int nReason) {
    if (nReason < 0 || nReason >= kDropReasons) nReason = kSendFailed;
    m_anDropped[nReason].fetch_add(1, std::memory_order_release);
}

uint64_t CInstanceStatistics::Counts::Dropped() const {
    uint64_t n = 0;
    for (uint64_t nReason : anDropped) n += nReason;
    return n;
}

CInstanceStatistics::Counts CInstanceStatistics::Read() const {
    Counts c;
    c.nDelivered = m_nDelivered.load(std::memory_order_acquire);
    for (int i = 0; i < kDropReasons; ++i) c.anDropped[i] = m_anDropped[i].load(std::memory_order_acquire);
    c.nAccepted = m_nAccepted.load(std::memory_order_relaxed);
    const uint64_t nFinished = c.nDelivered + c.Dropped();
    c.nWaiting = c.nAccepted > nFinished ? c.nAccepted - nFinished : 0;
    c.nRetried = m_nRetried.load(std::memory_order_relaxed);
    c.nInHandBytes = m_nInHandBytes.load(std::memory_order_relaxed);
    c.nInHandOldestNs = m_nInHandOldestNs.load(std::memory_order_relaxed);
    c.nLastFailure = m_nLastFailure.load(std::memory_order_relaxed);
    return c;
}
