#include "CForwardCounters.h"

#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "platform/MonotonicClock.h"
#include "platform/PrivateFiles.h"

namespace keelway::mqtool {

using platform::MonotonicClock;

namespace {
constexpr int64_t kRateFreshSeconds = 5;  // an older rate file is a forwarder that is gone
}

CForwardCounters::CForwardCounters() : m_lastConfirmMs(MonotonicClock::Milliseconds()) {
    m_rateAtMs = m_lastConfirmMs.load();
}

void CForwardCounters::OnPublished(uint64_t nMessages, size_t nInFlight) {
    m_published.fetch_add(nMessages, std::memory_order_relaxed);
    m_inFlight.store(nInFlight, std::memory_order_relaxed);
}

void CForwardCounters::OnConfirmed(uint64_t nMessages, size_t nInFlight) {
    m_inFlight.store(nInFlight, std::memory_order_relaxed);
    if (nMessages == 0) return;
    m_confirmed.fetch_add(nMessages, std::memory_order_relaxed);
    m_lastConfirmMs.store(MonotonicClock::Milliseconds(), std::memory_order_relaxed);
}

CForwardCounters::Figures CForwardCounters::Read() const {
    Figures f;
    f.published = m_published.load(std::memory_order_relaxed);
    f.confirmed = m_confirmed.load(std::memory_order_relaxed);
    f.returned = m_returned.load(std::memory_order_relaxed);
    f.reconnects = m_reconnects.load(std::memory_order_relaxed);
    f.deadLettered = m_deadLettered.load(std::memory_order_relaxed);
    f.inFlight = m_inFlight.load(std::memory_order_relaxed);
    f.secondsSinceConfirm =
        static_cast<double>(MonotonicClock::Milliseconds() - m_lastConfirmMs.load(std::memory_order_relaxed)) / 1000.0;
    return f;
}

void CForwardCounters::WriteRateFile(const std::string& queueFile) {
    const uint64_t now = MonotonicClock::Milliseconds();
    const uint64_t confirmed = m_confirmed.load(std::memory_order_relaxed);
    const double seconds = static_cast<double>(now - m_rateAtMs) / 1000.0;
    const double rate = seconds > 0 ? static_cast<double>(confirmed - m_rateConfirmed) / seconds : 0;
    m_rateConfirmed = confirmed;
    m_rateAtMs = now;
    nlohmann::ordered_json record = {{"confirmed", confirmed},
                                     {"confirmed_per_second", rate},
                                     {"time", platform::Clock::SecondsSince1970()}};
    platform::PrivateFiles::ReplaceFile(queueFile + kRateSuffix, record.dump() + "\n");
}

double CForwardCounters::ReadConfirmedPerSecond(const std::string& queueFile) {
    std::string text;
    if (!platform::PrivateFiles::ReadWholeFile(queueFile + kRateSuffix, &text)) return 0;
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object()) return 0;
    if (platform::Clock::SecondsSince1970() - parsed.value("time", int64_t{0}) > kRateFreshSeconds) return 0;
    return parsed.value("confirmed_per_second", 0.0);
}

}  // namespace keelway::mqtool
