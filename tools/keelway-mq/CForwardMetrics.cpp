#include "CForwardMetrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>

#include <vector>

#include "CForwardCounters.h"

namespace keelway::mqtool {

namespace {

prometheus::Family<prometheus::Counter>& Counter(prometheus::Registry& registry, const char* name, const char* help) {
    return prometheus::BuildCounter().Name(name).Help(help).Register(registry);
}

prometheus::Family<prometheus::Gauge>& Gauge(prometheus::Registry& registry, const char* name, const char* help) {
    return prometheus::BuildGauge().Name(name).Help(help).Register(registry);
}

// A counter brought up to a total that only grows.
void RaiseTo(prometheus::Counter& counter, uint64_t total) {
    const double value = static_cast<double>(total);
    if (value > counter.Value()) counter.Increment(value - counter.Value());
}

}  // namespace

// One outgoing queue's series.
struct CForwardMetrics::Queue {
    const CForwardCounters* counters = nullptr;
    prometheus::Counter* published = nullptr;
    prometheus::Counter* confirmed = nullptr;
    prometheus::Counter* returned = nullptr;
    prometheus::Counter* reconnects = nullptr;
    prometheus::Counter* deadLettered = nullptr;
    prometheus::Gauge* inFlight = nullptr;
    prometheus::Gauge* depth = nullptr;
    prometheus::Gauge* sinceConfirm = nullptr;
};

// What the exposer collects: the registry, with every queue's series read from its counters.
class CForwardMetrics::Scrape : public prometheus::Collectable {
public:
    explicit Scrape(CForwardMetrics& metrics) : m_metrics(metrics) {}
    std::vector<prometheus::MetricFamily> Collect() const override {
        {
            std::lock_guard<std::mutex> lock(m_metrics.m_mutex);
            for (auto& entry : m_metrics.m_queues) {
                Queue& q = *entry.second;
                if (q.counters == nullptr) continue;
                const CForwardCounters::Figures f = q.counters->Read();
                RaiseTo(*q.published, f.published);
                RaiseTo(*q.confirmed, f.confirmed);
                RaiseTo(*q.returned, f.returned);
                RaiseTo(*q.reconnects, f.reconnects);
                RaiseTo(*q.deadLettered, f.deadLettered);
                q.inFlight->Set(static_cast<double>(f.inFlight));
                q.sinceConfirm->Set(f.secondsSinceConfirm);
            }
        }
        return m_metrics.m_pRegistry->Collect();
    }

private:
    CForwardMetrics& m_metrics;
};

std::string CForwardMetrics::BindAddress(const std::string& address) {
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) return "127.0.0.1:" + address;
    if (colon == 0) return "127.0.0.1" + address;
    return address;
}

CForwardMetrics::CForwardMetrics(const std::string& address)
    : m_pRegistry(std::make_shared<prometheus::Registry>()),
      m_pScrape(std::make_shared<Scrape>(*this)),
      m_pExposer(std::make_unique<prometheus::Exposer>(BindAddress(address), 1)) {
    m_pExposer->RegisterCollectable(m_pScrape);
}

CForwardMetrics::~CForwardMetrics() { m_pExposer.reset(); }

int CForwardMetrics::Port() const {
    const std::vector<int> ports = m_pExposer->GetListeningPorts();
    return ports.empty() ? 0 : ports.front();
}

void CForwardMetrics::Track(const std::string& machine, const CForwardCounters* counters) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& entry = m_queues[machine];
    if (!entry) {
        prometheus::Registry& r = *m_pRegistry;
        const prometheus::Labels labels = {{"queue", machine}};
        entry = std::make_unique<Queue>();
        entry->published = &Counter(r, "keelway_forward_published_total", "Messages published to the broker.").Add(labels);
        entry->confirmed = &Counter(r, "keelway_forward_confirmed_total",
                                    "Messages the broker confirmed, which then left the outgoing queue.").Add(labels);
        entry->returned = &Counter(r, "keelway_forward_returned_total",
                                   "Messages the broker refused (nack), sent again after a reconnect.").Add(labels);
        entry->reconnects = &Counter(r, "keelway_forward_reconnects_total",
                                     "Connection attempts after a failed or lost connection.").Add(labels);
        entry->deadLettered = &Counter(r, "keelway_forward_dead_lettered_total",
                                       "Messages moved to the dead-letter queue instead of being sent.").Add(labels);
        entry->inFlight = &Gauge(r, "keelway_forward_in_flight_messages", "Messages published and not yet confirmed.").Add(labels);
        entry->depth = &Gauge(r, "keelway_outgoing_queue_messages", "Messages in the outgoing queue.").Add(labels);
        entry->sinceConfirm = &Gauge(r, "keelway_forward_seconds_since_last_confirm",
                                     "Seconds since the broker last confirmed a message of the queue (or since its "
                                     "forwarder started).").Add(labels);
    }
    entry->counters = counters;
}

void CForwardMetrics::SetDepth(const std::string& machine, uint64_t messages) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_queues.find(machine);
    if (found != m_queues.end()) found->second->depth->Set(static_cast<double>(messages));
}

}  // namespace keelway::mqtool
