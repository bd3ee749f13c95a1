#include "tools/keelway-host/CRunSummary.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "platform/FileSystem.h"
#include "tools/keelway-host/CRecordBuilder.h"

namespace keelway::host {

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

// Binary units, named as such: 1 KiB = 1024 B, 1 MiB = 1024 KiB.
std::string Bytes(uint64_t n) {
    if (n >= 10ull * 1024 * 1024) return Format("%.1f MiB", static_cast<double>(n) / (1024.0 * 1024.0));
    if (n >= 10ull * 1024) return Format("%.1f KiB", static_cast<double>(n) / 1024.0);
    return std::to_string(n) + " B";
}

double Ratio(uint64_t out, uint64_t in) {
    return in == 0 ? 0.0 : static_cast<double>(out) / static_cast<double>(in);
}

double Rate(uint64_t count, double seconds) {
    return seconds > 0.0 ? static_cast<double>(count) / seconds : 0.0;
}

void Add(InstanceResult& total, const InstanceResult& r) {
    total.nAccepted += r.nAccepted;
    total.nDelivered += r.nDelivered;
    total.nMissing += r.nMissing;
    total.nBytesIn += r.nBytesIn;
    total.nBytesOut += r.nBytesOut;
    total.nCorrupted += r.nCorrupted;
    total.nUnexpected += r.nUnexpected;
    total.nPropertyMismatch += r.nPropertyMismatch;
    total.nOrderViolations += r.nOrderViolations;
    total.nRefused += r.nRefused;
}

}  // namespace

uint64_t CRunSummary::Percentile(const std::vector<uint32_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    // Nearest rank.
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    if (rank == 0) rank = 1;
    if (rank > sorted.size()) rank = sorted.size();
    return sorted[rank - 1];
}

CRunSummary::CRunSummary(const CHostOptions& options, const CHostScenario& scenario,
                         const std::vector<InstanceResult>& results, const CErrorLogReader& log,
                         const std::string& storeRoot, const CLibraryStatistics* pStatistics)
    : m_rOptions(options), m_rScenario(scenario), m_rResults(results), m_rLog(log),
      m_strStoreRoot(storeRoot), m_pStatistics(pStatistics) {
    for (size_t i = 0; i < results.size(); ++i) {
        InstanceResult r = results[i];
        r.nRefused = i < scenario.Refused().size() ? scenario.Refused()[i] : 0;
        Add(m_stTotal, r);
        const std::string who = "recovery ID " + std::to_string(options.m_vInstances[i].nRecoveryID);
        if (!r.strReadError.empty()) m_vProblems.push_back(who + ": " + r.strReadError);
        if (r.nMissing > 0) {
            m_vProblems.push_back(who + ": " + std::to_string(r.nMissing) +
                                  " accepted messages missing from the queue");
        }
        if (r.nCorrupted > 0) {
            m_vProblems.push_back(who + ": " + std::to_string(r.nCorrupted) +
                                  " bodies that match no accepted payload");
        }
        if (r.nUnexpected > 0) {
            m_vProblems.push_back(who + ": " + std::to_string(r.nUnexpected) + " messages delivered twice");
        }
        if (r.nPropertyMismatch > 0) {
            m_vProblems.push_back(who + ": " + std::to_string(r.nPropertyMismatch) +
                                  " messages with a wrong label, application value, priority or delivery");
        }
        if (r.nOrderViolations > 0) {
            m_vProblems.push_back(who + ": " + std::to_string(r.nOrderViolations) +
                                  " messages out of their host thread's order");
        }
    }
    for (const std::string& failure : scenario.Failures()) m_vProblems.push_back(failure);
    if (pStatistics != nullptr) {
        for (const std::string& problem : pStatistics->Disagreements(options, results)) m_vProblems.push_back(problem);
    }
}

namespace {

std::string DropText(const CLibraryStatistics::Instance& c) {
    std::string text;
    for (const auto& reason : c.mapDropped) {
        text += (text.empty() ? "" : ", ") + std::to_string(reason.second) + " " + reason.first;
    }
    return text.empty() ? "none" : text;
}

}  // namespace

std::string CRunSummary::Text() const {
    const CHostOptions& o = m_rOptions;
    std::string out;
    // What was asked for, as given on the command line.
    const std::string payloads = o.m_strPayloadFile.empty() ? "payloads of " + std::to_string(o.m_nMessageSize) + " B"
                                                            : "payloads from " + o.m_strPayloadFile;
    out += Format("keelway-host: %zu instances, %d send threads, technique %d, %u host threads, "
                  "%llu messages (%s), mix %s\n",
                  o.m_vInstances.size(), o.m_nSendThreadCount, o.m_nCompressionTechnique, o.m_nHostThreads,
                  static_cast<unsigned long long>(o.m_nMessageCount), payloads.c_str(), o.MixText().c_str());
    out += "queue store: " + m_strStoreRoot + "\n\n";
    out += Format("%-4s %-34s %10s %10s %8s %10s %10s %6s\n", "ID", "queue", "accepted", "delivered",
                  "missing", "bytes in", "bytes out", "ratio");
    auto row = [&](const std::string& id, const std::string& queue, const InstanceResult& r) {
        return Format("%-4s %-34s %10llu %10llu %8llu %10s %10s %6.3f\n", id.c_str(), queue.c_str(),
                      static_cast<unsigned long long>(r.nAccepted), static_cast<unsigned long long>(r.nDelivered),
                      static_cast<unsigned long long>(r.nMissing), Bytes(r.nBytesIn).c_str(),
                      Bytes(r.nBytesOut).c_str(), Ratio(r.nBytesOut, r.nBytesIn));
    };
    for (size_t i = 0; i < m_rResults.size(); ++i) {
        std::string queue = CRecordBuilder::RecordQueuePath(o.m_vInstances[i].strQueuePath);
        if (queue.empty()) queue = "(none)";
        if (queue.size() > 34) queue = "..." + queue.substr(queue.size() - 31);
        out += row(std::to_string(o.m_vInstances[i].nRecoveryID), queue, m_rResults[i]);
    }
    out += row("all", "", m_stTotal);

    if (m_pStatistics != nullptr) {
        out += Format("\nlibrary statistics:\n%-4s %-8s %12s %12s %12s  %s\n", "ID", "queue", "delivery p50",
                      "p99", "max", "dropped");
        for (const InstanceSpec& spec : o.m_vInstances) {
            const CLibraryStatistics::Instance* c = m_pStatistics->Find(spec.nRecoveryID);
            if (c == nullptr) continue;
            out += Format("%-4d %-8s %9.3f ms %9.3f ms %9.3f ms  %s\n", spec.nRecoveryID, c->strQueueState.c_str(),
                          c->dP50Seconds * 1000, c->dP99Seconds * 1000, c->dMaxSeconds * 1000, DropText(*c).c_str());
        }
    }
    const auto& latencies = m_rScenario.Latencies();
    out += Format("\nSendToKeelway: %llu calls, %llu refused, latency p50 %.2f us, p99 %.2f us\n",
                  static_cast<unsigned long long>(m_rScenario.SendCalls()),
                  static_cast<unsigned long long>(m_stTotal.nRefused),
                  static_cast<double>(Percentile(latencies, 50)) / 1000.0,
                  static_cast<double>(Percentile(latencies, 99)) / 1000.0);
    out += Format("send phase %.3f s (%.0f calls/s); stop %.3f s; end to end %.3f s, %.0f messages/s delivered\n",
                  m_rScenario.SendSeconds(), Rate(m_rScenario.SendCalls(), m_rScenario.SendSeconds()),
                  m_rScenario.StopSeconds(), m_rScenario.EndToEndSeconds(),
                  Rate(m_stTotal.nDelivered, m_rScenario.EndToEndSeconds()));
    out += Format("error log (%s%c): %llu error lines, %llu thread lines written\n", CErrorLogReader::kDirectory,
                  keelway::platform::FileSystem::kSeparator,
                  static_cast<unsigned long long>(m_rLog.ErrorLines()),
                  static_cast<unsigned long long>(m_rLog.ThreadLines()));
    for (const std::string& line : m_rLog.FirstErrors()) out += "  " + line + "\n";
    if (Passed()) {
        out += "result: PASSED, every accepted message is in its queue\n";
    } else {
        out += "result: FAILED\n";
        for (const std::string& problem : m_vProblems) out += "  " + problem + "\n";
    }
    return out;
}

std::string CRunSummary::Json() const {
    using nlohmann::json;
    auto instance = [&](const InstanceResult& r) {
        return json{{"accepted", r.nAccepted},
                    {"delivered", r.nDelivered},
                    {"missing", r.nMissing},
                    {"refused", r.nRefused},
                    {"bytes_in", r.nBytesIn},
                    {"bytes_out", r.nBytesOut},
                    {"ratio", Ratio(r.nBytesOut, r.nBytesIn)},
                    {"corrupted", r.nCorrupted},
                    {"duplicates", r.nUnexpected},
                    {"property_mismatches", r.nPropertyMismatch},
                    {"order_violations", r.nOrderViolations}};
    };
    json instances = json::array();
    for (size_t i = 0; i < m_rResults.size(); ++i) {
        InstanceResult r = m_rResults[i];
        r.nRefused = i < m_rScenario.Refused().size() ? m_rScenario.Refused()[i] : 0;
        json entry = instance(r);
        entry["recovery_id"] = m_rOptions.m_vInstances[i].nRecoveryID;
        entry["queue"] = CRecordBuilder::RecordQueuePath(m_rOptions.m_vInstances[i].strQueuePath);
        entry["transaction_kind"] = m_rOptions.m_vInstances[i].nTransactionKind;
        const CLibraryStatistics::Instance* c =
            m_pStatistics != nullptr ? m_pStatistics->Find(m_rOptions.m_vInstances[i].nRecoveryID) : nullptr;
        if (c != nullptr) {
            entry["library"] = {{"accepted", c->nAccepted},
                                {"delivered", c->nDelivered},
                                {"dropped_by_reason", c->mapDropped},
                                {"queue_state", c->strQueueState},
                                {"delivery_latency_seconds", {{"p50", c->dP50Seconds}, {"p99", c->dP99Seconds}, {"max", c->dMaxSeconds}}}};
        }
        instances.push_back(entry);
    }
    const auto& latencies = m_rScenario.Latencies();
    json out{{"passed", Passed()},
             {"problems", m_vProblems},
             {"instances", instances},
             {"total", instance(m_stTotal)},
             {"send_calls", m_rScenario.SendCalls()},
             {"latency_ns", {{"p50", Percentile(latencies, 50)}, {"p99", Percentile(latencies, 99)}}},
             {"send_seconds", m_rScenario.SendSeconds()},
             {"stop_seconds", m_rScenario.StopSeconds()},
             {"end_to_end_seconds", m_rScenario.EndToEndSeconds()},
             {"messages_per_second", Rate(m_stTotal.nDelivered, m_rScenario.EndToEndSeconds())},
             {"error_lines", m_rLog.ErrorLines()},
             {"thread_lines", m_rLog.ThreadLines()},
             {"first_errors", m_rLog.FirstErrors()},
             {"store_root", m_strStoreRoot},
             {"technique", m_rOptions.m_nCompressionTechnique}};
    return out.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace keelway::host
