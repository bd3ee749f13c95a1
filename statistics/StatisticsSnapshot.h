#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "drainers/CInstanceStatistics.h"

// The library's figures at one moment: one row per recovery instance and their total. Counters
// are cumulative; latency quantiles and the maximum cover the interval since the last snapshot.
struct InstanceFigures {
    int16_t nRecoveryID = 0;
    std::string strQueue;        // the queue path
    std::string strQueueState;   // "open", "closed", "failing" or "none" (no queue registered)
    int32_t nLastFailure = 0;    // the queue manager's code of the last failed send (0: none)
    uint32_t nSendThread = 0;    // thread id of the instance's send thread
    CInstanceStatistics::Counts cCounts;
    uint64_t nWaitingBytes = 0;
    double dOldestAgeSeconds = 0;
    // Delivery latency: over the interval, and cumulative count and sum.
    double dP50Seconds = 0, dP99Seconds = 0, dMaxSeconds = 0;
    uint64_t nIntervalDeliveries = 0;
    uint64_t nLatencyCount = 0;
    double dLatencySumSeconds = 0;
};

struct StatisticsSnapshot {
    static constexpr int kVersion = 1;
    uint64_t nTimeSeconds = 0;  // seconds since 1970
    uint32_t nIntervalMs = 0;
    std::vector<InstanceFigures> vInstances;
    InstanceFigures cTotal;     // sums; latency quantiles are the largest of the instances'
    uint64_t nRefused = 0;      // send records the validator refused (no instance)
};
