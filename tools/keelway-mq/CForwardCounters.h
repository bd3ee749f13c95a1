#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "mq/remote/IForwardObserver.h"

namespace keelway::mqtool {

// What one forwarder did, counted with atomics on its thread and read by any other: for the
// metrics that forward serves and for the rate file that stats and top read.
class CForwardCounters : public keelway::mq::IForwardObserver {
public:
    struct Figures {
        uint64_t published = 0, confirmed = 0, returned = 0, reconnects = 0, deadLettered = 0;
        uint64_t inFlight = 0;
        double secondsSinceConfirm = 0;  // or since the counters were made, before any confirm
    };

    CForwardCounters();
    void OnPublished(uint64_t nMessages, size_t nInFlight) override;
    void OnConfirmed(uint64_t nMessages, size_t nInFlight) override;
    void OnReturned() override { m_returned.fetch_add(1, std::memory_order_relaxed); }
    void OnReconnect() override { m_reconnects.fetch_add(1, std::memory_order_relaxed); }
    void OnDeadLettered() override { m_deadLettered.fetch_add(1, std::memory_order_relaxed); }
    Figures Read() const;

    // The rate file beside an outgoing queue's file: what its forwarder confirmed, as JSON.
    static constexpr const char* kRateSuffix = "-forwarded";
    // Forward command's thread, about once a second: replaces the rate file with the confirmed
    // total and the rate since the last call.
    void WriteRateFile(const std::string& queueFile);
    // The confirmed rate a forwarder wrote for the queue; 0 when none wrote one lately.
    static double ReadConfirmedPerSecond(const std::string& queueFile);

private:
    std::atomic<uint64_t> m_published{0}, m_confirmed{0}, m_returned{0}, m_reconnects{0}, m_deadLettered{0};
    std::atomic<uint64_t> m_inFlight{0};
    std::atomic<uint64_t> m_lastConfirmMs;
    // The forward command's thread only:
    uint64_t m_rateConfirmed = 0;
    uint64_t m_rateAtMs = 0;
};

}  // namespace keelway::mqtool
