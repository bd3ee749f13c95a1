#include "statistics/CStatisticsCollector.h"

#include <algorithm>
#include <thread>

#include "drainers/CDrainer.h"
#include "drainers/CInstanceStatistics.h"
#include "drainers/CSendItemAccounting.h"
#include "platform/Clock.h"
#include "queuing/CSpecificMSMQWrapper.h"

namespace {

constexpr double kNsPerSecond = 1e9;

struct StoreWalk {
    CSendItemAccounting::StoreShare aShares[8];
    size_t nShares = 0;
};

void VisitItem(const void* pMessage, void* pContext) {
    auto* pWalk = static_cast<StoreWalk*>(pContext);
    CSendItemAccounting::AddStoreItem(pMessage, pWalk->aShares, pWalk->nShares);
}

const char* QueueState(const CStatisticsCollector::Source& cSource, int32_t nLastFailure) {
    if (cSource.pQueue == nullptr) return "none";
    if (!cSource.pQueue->IsOpenForSend()) return "closed";
    return nLastFailure != 0 ? "failing" : "open";
}

void AddUp(InstanceFigures& cTotal, const InstanceFigures& c) {
    cTotal.cCounts.nAccepted += c.cCounts.nAccepted;
    cTotal.cCounts.nDelivered += c.cCounts.nDelivered;
    for (int i = 0; i < CInstanceStatistics::kDropReasons; ++i) cTotal.cCounts.anDropped[i] += c.cCounts.anDropped[i];
    cTotal.cCounts.nRetried += c.cCounts.nRetried;
    cTotal.cCounts.nWaiting += c.cCounts.nWaiting;
    cTotal.nWaitingBytes += c.nWaitingBytes;
    cTotal.dOldestAgeSeconds = std::max(cTotal.dOldestAgeSeconds, c.dOldestAgeSeconds);
    cTotal.dP50Seconds = std::max(cTotal.dP50Seconds, c.dP50Seconds);
    cTotal.dP99Seconds = std::max(cTotal.dP99Seconds, c.dP99Seconds);
    cTotal.dMaxSeconds = std::max(cTotal.dMaxSeconds, c.dMaxSeconds);
    cTotal.nIntervalDeliveries += c.nIntervalDeliveries;
    cTotal.nLatencyCount += c.nLatencyCount;
    cTotal.dLatencySumSeconds += c.dLatencySumSeconds;
}

}  // namespace

void CStatisticsCollector::Add(const Source& cSource) {
    m_vSources.push_back(cSource);
    m_vLastCounts.emplace_back();
    m_vLastCounts.back().fill(0);
}

StatisticsSnapshot CStatisticsCollector::Take(uint32_t nIntervalMs) {
    StatisticsSnapshot cSnapshot;
    cSnapshot.nTimeSeconds = static_cast<uint64_t>(keelway::platform::Clock::SecondsSince1970());
    cSnapshot.nIntervalMs = nIntervalMs;
    cSnapshot.nRefused = CInstanceStatistics::Refused();
    cSnapshot.cTotal.strQueueState = "";
    for (size_t n = 0; n < m_vSources.size(); ++n) {
        const Source& cSource = m_vSources[n];
        InstanceFigures c;
        c.nRecoveryID = cSource.pStatistics->RecoveryID();
        c.strQueue = cSource.strQueue;
        // The store first, then the counters: a message the thread takes meanwhile is then
        // counted in hand, or finished, never nowhere.
        StoreWalk cWalk;
        cWalk.aShares[0].pStatistics = cSource.pStatistics;
        cWalk.nShares = 1;
        // Refused only while the send thread counts a batch it took: a walk over memory, soon done.
        while (cSource.pDrainer != nullptr && !cSource.pDrainer->VisitStore(&VisitItem, &cWalk)) {
            std::this_thread::yield();
        }
        c.cCounts = cSource.pStatistics->Read();
        c.nSendThread = cSource.pDrainer != nullptr ? cSource.pDrainer->GetThreadID() : 0;
        c.nLastFailure = c.cCounts.nLastFailure;
        c.strQueueState = QueueState(cSource, c.nLastFailure);
        c.nWaitingBytes = static_cast<uint64_t>(std::max<int64_t>(0, c.cCounts.nInHandBytes)) + cWalk.aShares[0].nBytes;
        if (c.cCounts.nWaiting == 0) c.nWaitingBytes = 0;
        const uint64_t nOldest = c.cCounts.nInHandOldestNs != 0 ? c.cCounts.nInHandOldestNs : cWalk.aShares[0].nOldestAtNs;
        const uint64_t nNow = CSendItemAccounting::Now();
        if (c.cCounts.nWaiting != 0 && nOldest != 0 && nNow > nOldest) {
            c.dOldestAgeSeconds = static_cast<double>(nNow - nOldest) / kNsPerSecond;
        }
        CLatencyHistogram& cLatency = cSource.pStatistics->Latency();
        CLatencyHistogram::Counts aCounts;
        uint64_t nSumNs = 0;
        cLatency.Read(aCounts, nSumNs, c.nLatencyCount);
        const uint64_t nMaxNs = cLatency.TakeIntervalMax();
        for (size_t i = 0; i < aCounts.size(); ++i) c.nIntervalDeliveries += aCounts[i] - m_vLastCounts[n][i];
        c.dP50Seconds = static_cast<double>(CLatencyHistogram::Quantile(m_vLastCounts[n], aCounts, 0.5, nMaxNs)) / kNsPerSecond;
        c.dP99Seconds = static_cast<double>(CLatencyHistogram::Quantile(m_vLastCounts[n], aCounts, 0.99, nMaxNs)) / kNsPerSecond;
        c.dMaxSeconds = static_cast<double>(nMaxNs) / kNsPerSecond;
        c.dLatencySumSeconds = static_cast<double>(nSumNs) / kNsPerSecond;
        m_vLastCounts[n] = aCounts;
        AddUp(cSnapshot.cTotal, c);
        cSnapshot.vInstances.push_back(std::move(c));
    }
    return cSnapshot;
}
