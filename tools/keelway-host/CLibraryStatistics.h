#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/keelway-host/CHostOptions.h"
#include "tools/keelway-host/CQueueChecker.h"

namespace keelway::host {

// keelway-host --stats: turns the library's statistics on for the run and reads its last
// snapshot (ZAZLogs/keelway-stats.json below the working directory) back, per instance, to
// show its delivery latency and drop reasons and to hold its counts against the queues.
class CLibraryStatistics {
public:
    static constexpr const char* kIntervalVariable = "KEELWAY_STATS_INTERVAL_MS";
    // Unless the environment sets an interval: one snapshot, at the stop, that covers the run.
    static constexpr const char* kWholeRunIntervalMs = "86400000";

    struct Instance {
        int16_t nRecoveryID = 0;
        uint64_t nAccepted = 0, nDelivered = 0, nWaiting = 0;
        std::map<std::string, uint64_t> mapDropped;  // by reason, those above 0
        double dP50Seconds = 0, dP99Seconds = 0, dMaxSeconds = 0;
        std::string strQueueState;
    };

    // Before the library starts.
    static void TurnOn();
    // After the stop: false and *error when there is no snapshot to read.
    bool Read(std::string* error);
    const Instance* Find(int16_t nRecoveryID) const;
    // Where the library's counts and the queues disagree, one text each.
    std::vector<std::string> Disagreements(const CHostOptions& options, const std::vector<InstanceResult>& results) const;

private:
    std::vector<Instance> m_vInstances;
};

}  // namespace keelway::host
