#include "statistics/CPrometheusText.h"

#include <cstdio>
#include <functional>

namespace {

// Label values escape backslash, double quote and line feed (the exposition format's rules).
std::string LabelValue(const std::string& strText) {
    std::string strOut;
    for (char ch : strText) {
        if (ch == '\\') strOut += "\\\\";
        else if (ch == '"') strOut += "\\\"";
        else if (ch == '\n') strOut += "\\n";
        else strOut += ch;
    }
    return strOut;
}

std::string Value(double d) {
    char sz[32];
    std::snprintf(sz, sizeof(sz), "%.9g", d);
    return sz;
}

std::string Id(const InstanceFigures& c) { return "recovery_id=\"" + std::to_string(c.nRecoveryID) + "\""; }

class Writer {
public:
    explicit Writer(const StatisticsSnapshot& cSnapshot) : m_cSnapshot(cSnapshot) {}
    // One family: its help and type, then a line per instance from lines.
    void Family(const char* szName, const char* szType, const char* szHelp,
                const std::function<std::string(const InstanceFigures&)>& lines) {
        m_s += std::string("# HELP ") + szName + " " + szHelp + "\n# TYPE " + szName + " " + szType + "\n";
        for (const InstanceFigures& c : m_cSnapshot.vInstances) m_s += lines(c);
    }
    void Plain(const char* szName, const char* szType, const char* szHelp, double dValue) {
        m_s += std::string("# HELP ") + szName + " " + szHelp + "\n# TYPE " + szName + " " + szType + "\n" + szName +
               " " + Value(dValue) + "\n";
    }
    std::string& Text() { return m_s; }

private:
    const StatisticsSnapshot& m_cSnapshot;
    std::string m_s;
};

std::string Line(const char* szName, const std::string& strLabels, double dValue) {
    return std::string(szName) + "{" + strLabels + "} " + Value(dValue) + "\n";
}

}  // namespace

std::string CPrometheusText::Format(const StatisticsSnapshot& cSnapshot) {
    Writer w(cSnapshot);
    w.Family("keelway_messages_accepted_total", "counter", "Messages the host handed over for the recovery instance.",
             [](const InstanceFigures& c) { return Line("keelway_messages_accepted_total", Id(c), double(c.cCounts.nAccepted)); });
    w.Family("keelway_messages_delivered_total", "counter", "Messages written to the recovery instance's queue.",
             [](const InstanceFigures& c) { return Line("keelway_messages_delivered_total", Id(c), double(c.cCounts.nDelivered)); });
    w.Family("keelway_messages_dropped_total", "counter", "Messages given up, by reason.", [](const InstanceFigures& c) {
        std::string s;
        for (int i = 0; i < CInstanceStatistics::kDropReasons; ++i) {
            s += Line("keelway_messages_dropped_total",
                      Id(c) + ",reason=\"" + CInstanceStatistics::DropReasonText(i) + "\"", double(c.cCounts.anDropped[i]));
        }
        return s;
    });
    w.Family("keelway_send_retries_total", "counter", "Sends tried again after a failure that can clear.",
             [](const InstanceFigures& c) { return Line("keelway_send_retries_total", Id(c), double(c.cCounts.nRetried)); });
    w.Family("keelway_messages_waiting", "gauge", "Messages accepted and not yet delivered or dropped.",
             [](const InstanceFigures& c) { return Line("keelway_messages_waiting", Id(c), double(c.cCounts.nWaiting)); });
    w.Family("keelway_waiting_bytes", "gauge", "Payload bytes of the waiting messages.",
             [](const InstanceFigures& c) { return Line("keelway_waiting_bytes", Id(c), double(c.nWaitingBytes)); });
    w.Family("keelway_oldest_waiting_age_seconds", "gauge", "Age of the oldest waiting message.",
             [](const InstanceFigures& c) { return Line("keelway_oldest_waiting_age_seconds", Id(c), c.dOldestAgeSeconds); });
    w.Family("keelway_delivery_latency_seconds", "summary",
             "From acceptance to delivery; quantiles over the last statistics interval.", [](const InstanceFigures& c) {
                 return Line("keelway_delivery_latency_seconds", Id(c) + ",quantile=\"0.5\"", c.dP50Seconds) +
                        Line("keelway_delivery_latency_seconds", Id(c) + ",quantile=\"0.99\"", c.dP99Seconds) +
                        Line("keelway_delivery_latency_seconds_sum", Id(c), c.dLatencySumSeconds) +
                        Line("keelway_delivery_latency_seconds_count", Id(c), double(c.nLatencyCount));
             });
    w.Family("keelway_delivery_latency_max_seconds", "gauge", "Longest delivery of the last statistics interval.",
             [](const InstanceFigures& c) { return Line("keelway_delivery_latency_max_seconds", Id(c), c.dMaxSeconds); });
    w.Family("keelway_queue_state", "gauge", "1 for the state the instance's queue is in (open, closed, failing, none).",
             [](const InstanceFigures& c) {
                 std::string s;
                 for (const char* szState : {"open", "closed", "failing", "none"}) {
                     s += Line("keelway_queue_state",
                               Id(c) + ",queue=\"" + LabelValue(c.strQueue) + "\",state=\"" + szState + "\"",
                               c.strQueueState == szState ? 1 : 0);
                 }
                 return s;
             });
    w.Family("keelway_queue_last_error_code", "gauge", "The queue manager's code of the last failed send, 0 when it works.",
             [](const InstanceFigures& c) { return Line("keelway_queue_last_error_code", Id(c), double(c.nLastFailure)); });
    w.Family("keelway_send_thread_info", "gauge", "The send thread that carries the instance's messages.",
             [](const InstanceFigures& c) {
                 return Line("keelway_send_thread_info", Id(c) + ",thread_id=\"" + std::to_string(c.nSendThread) + "\"", 1);
             });
    w.Plain("keelway_messages_refused_total", "counter", "Send records the validator refused.", double(cSnapshot.nRefused));
    w.Plain("keelway_statistics_time_seconds", "gauge", "When these statistics were taken, in seconds since 1970.",
            double(cSnapshot.nTimeSeconds));
    return w.Text();
}
