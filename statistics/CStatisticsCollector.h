#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "drainers/CLatencyHistogram.h"
#include "statistics/StatisticsSnapshot.h"

class CDrainer;
class CInstanceStatistics;
class CSpecificMSMQWrapper;

// Takes snapshots of the instances' statistics: reads their counters, walks their send
// drainers' stores for what waits there, and keeps the latency counts of the last snapshot so
// that each snapshot's quantiles cover its own interval.
//
// Threads: Add during the build; Take on one thread at a time (the statistics thread).
class CStatisticsCollector {
public:
    struct Source {
        CInstanceStatistics* pStatistics = nullptr;  // not owned; outlives the collector's use
        CDrainer* pDrainer = nullptr;                // the instance's send drainer, not owned
        CSpecificMSMQWrapper* pQueue = nullptr;      // its queue; null when none is registered
        std::string strQueue;
    };
    void Add(const Source& cSource);
    const std::vector<Source>& Sources() const { return m_vSources; }

    StatisticsSnapshot Take(uint32_t nIntervalMs);

private:
    std::vector<Source> m_vSources;
    std::vector<CLatencyHistogram::Counts> m_vLastCounts;
};
