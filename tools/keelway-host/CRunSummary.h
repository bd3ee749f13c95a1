#pragma once
#include <string>
#include <vector>

#include "tools/keelway-host/CErrorLogReader.h"
#include "tools/keelway-host/CHostOptions.h"
#include "tools/keelway-host/CHostScenario.h"
#include "tools/keelway-host/CLibraryStatistics.h"
#include "tools/keelway-host/CQueueChecker.h"

namespace keelway::host {

// The outcome of a run: the per-instance table, latency, rates, log lines, and whether the run
// passed (every call succeeded, every accepted message is in its queue with the right body and
// properties).
class CRunSummary {
public:
    CRunSummary(const CHostOptions& options, const CHostScenario& scenario,
                const std::vector<InstanceResult>& results, const CErrorLogReader& log,
                const std::string& storeRoot, const CLibraryStatistics* pStatistics = nullptr);

    bool Passed() const { return m_vProblems.empty(); }
    const std::vector<std::string>& Problems() const { return m_vProblems; }

    std::string Text() const;
    std::string Json() const;

    // The p-th percentile (0..100) of sorted nanosecond values, 0 when there are none.
    static uint64_t Percentile(const std::vector<uint32_t>& sorted, double p);

private:
    const CHostOptions& m_rOptions;
    const CHostScenario& m_rScenario;
    const std::vector<InstanceResult>& m_rResults;
    const CErrorLogReader& m_rLog;
    std::string m_strStoreRoot;
    const CLibraryStatistics* m_pStatistics;  // null: --stats not given
    InstanceResult m_stTotal;
    std::vector<std::string> m_vProblems;
};

}  // namespace keelway::host
