#include "statistics/CStatisticsJson.h"

#include <cstdio>

namespace {

std::string Quoted(const std::string& strText) {
    std::string strOut = "\"";
    for (unsigned char ch : strText) {
        if (ch == '"' || ch == '\\') {
            strOut += '\\';
            strOut += static_cast<char>(ch);
        } else if (ch < 0x20) {
            char szEscape[8];
            std::snprintf(szEscape, sizeof(szEscape), "\\u%04x", ch);
            strOut += szEscape;
        } else {
            strOut += static_cast<char>(ch);
        }
    }
    return strOut + "\"";
}

std::string Number(double d) {
    char sz[32];
    std::snprintf(sz, sizeof(sz), "%.9g", d);
    return sz;
}

std::string Number(uint64_t n) { return std::to_string(n); }

std::string Figures(const InstanceFigures& c, bool bInstance) {
    std::string s = "{";
    if (bInstance) {
        s += "\"recovery_id\":" + std::to_string(c.nRecoveryID) + ",\"queue\":" + Quoted(c.strQueue) +
             ",\"queue_state\":" + Quoted(c.strQueueState) + ",\"last_error_code\":" + std::to_string(c.nLastFailure) +
             ",\"send_thread\":" + std::to_string(c.nSendThread) + ",";
    }
    s += "\"accepted\":" + Number(c.cCounts.nAccepted) + ",\"delivered\":" + Number(c.cCounts.nDelivered) +
         ",\"dropped\":" + Number(c.cCounts.Dropped()) + ",\"dropped_by_reason\":{";
    for (int i = 0; i < CInstanceStatistics::kDropReasons; ++i) {
        if (i > 0) s += ",";
        s += Quoted(CInstanceStatistics::DropReasonText(i)) + ":" + Number(c.cCounts.anDropped[i]);
    }
    s += "},\"retried\":" + Number(c.cCounts.nRetried) + ",\"waiting\":{\"messages\":" + Number(c.cCounts.nWaiting) +
         ",\"bytes\":" + Number(c.nWaitingBytes) + ",\"oldest_age_seconds\":" + Number(c.dOldestAgeSeconds) +
         "},\"delivery_latency_seconds\":{\"p50\":" + Number(c.dP50Seconds) + ",\"p99\":" + Number(c.dP99Seconds) +
         ",\"max\":" + Number(c.dMaxSeconds) + ",\"interval_count\":" + Number(c.nIntervalDeliveries) +
         ",\"count\":" + Number(c.nLatencyCount) + ",\"sum\":" + Number(c.dLatencySumSeconds) + "}}";
    return s;
}

}  // namespace

std::string CStatisticsJson::Format(const StatisticsSnapshot& cSnapshot) {
    std::string s = "{\"version\":" + std::to_string(StatisticsSnapshot::kVersion) +
                    ",\"time\":" + Number(cSnapshot.nTimeSeconds) +
                    ",\"interval_ms\":" + std::to_string(cSnapshot.nIntervalMs) + ",\"instances\":[";
    for (size_t i = 0; i < cSnapshot.vInstances.size(); ++i) {
        if (i > 0) s += ",";
        s += Figures(cSnapshot.vInstances[i], true);
    }
    s += "],\"total\":" + Figures(cSnapshot.cTotal, false);
    s.pop_back();  // the total's object goes on with the validator's refusals
    s += ",\"refused_by_validator\":" + Number(cSnapshot.nRefused) + "}}\n";
    return s;
}
