#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <prometheus/exposer.h>
#include <prometheus/registry.h>

namespace keelway::mqtool {

class CForwardCounters;

// The metrics of `keelway-mq forward --metrics`: prometheus-cpp's registry, served at /metrics
// by its exposer, one series per outgoing queue (label "queue", the queue's machine):
// published, confirmed, returned, reconnects, dead-lettered, in flight, the queue's depth and
// the seconds since its last confirm. The forwarders' counters are read at each scrape.
//
// Threads: Track and SetDepth on the forward command's thread; scrapes on the exposer's thread.
class CForwardMetrics {
public:
    // address: "ADDRESS:PORT", ":PORT" or "PORT" (then 127.0.0.1); port 0 takes a free one.
    // Throws std::exception when it cannot listen there.
    explicit CForwardMetrics(const std::string& address);
    ~CForwardMetrics();
    CForwardMetrics(const CForwardMetrics&) = delete;
    CForwardMetrics& operator=(const CForwardMetrics&) = delete;

    // "ADDRESS:PORT", with 127.0.0.1 when no address was given.
    static std::string BindAddress(const std::string& address);
    // The port listened on.
    int Port() const;

    // counters: the forwarder's of the queue, not owned, outlive this.
    void Track(const std::string& machine, const CForwardCounters* counters);
    void SetDepth(const std::string& machine, uint64_t messages);

private:
    class Scrape;
    struct Queue;

    std::shared_ptr<prometheus::Registry> m_pRegistry;
    std::mutex m_mutex;  // guards m_queues against scrapes
    std::map<std::string, std::unique_ptr<Queue>> m_queues;
    std::shared_ptr<Scrape> m_pScrape;
    std::unique_ptr<prometheus::Exposer> m_pExposer;  // last: stops serving first
};

}  // namespace keelway::mqtool
