/*
 * Shows queue figures as text, refreshed about once a second, until q or a termination signal ends
 * the loop. Run sets up the terminal and asks Block for the text of each refresh. Block calls the
 * gather function, sets each queue's counts against the sample kept from the call before to get
 * rates, and adds the instance lines when a statistics file was named. The samples and their time
 * live in the object, so rates need two calls on the same view: the first block shows 0 for them.
 */
#include "CTopView.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <utility>

#include "platform/Clock.h"
#include "platform/KeyboardInput.h"
#include "platform/MonotonicClock.h"
#include "platform/PrivateFiles.h"
#include "platform/StandardStreams.h"
#include "platform/Terminal.h"
#include "platform/TerminationSignals.h"

namespace keelway::mqtool {

using platform::KeyboardInput;
using platform::MonotonicClock;
using platform::StandardStreams;
using platform::Terminal;
using platform::TerminationSignals;

namespace {

constexpr uint32_t kRefreshMs = 1000;
constexpr uint32_t kSliceMs = 100;  // how often a signal is looked for
const char* const kHome = "\x1b[H\x1b[J";                    // cursor home, clear to the end
const char* const kAlternateScreen = "\x1b[?1049h\x1b[?25l";  // and the cursor hidden
const char* const kMainScreen = "\x1b[?25h\x1b[?1049l";

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

}  // namespace

CTopView::CTopView(Gather gather, std::string statisticsFile)
    : m_gather(std::move(gather)), m_statisticsFile(std::move(statisticsFile)) {}

std::string CTopView::Block() {
    const std::vector<QueueFigures> queues = m_gather();
    const uint64_t now = MonotonicClock::Milliseconds();
    // An m_lastMs of 0 marks the first block, which has nothing to compare with. The clock is read
    // after the gathering, so 1,050 ms between two gathers give 1.05 and not the nominal second.
    const double seconds = m_lastMs == 0 ? 0 : static_cast<double>(now - m_lastMs) / 1000.0;
    m_lastMs = now;
    char header[128];
    std::snprintf(header, sizeof(header), "keelway-mq top - %lld - q quits\n",
                  static_cast<long long>(platform::Clock::SecondsSince1970()));
    std::string text = header;
    text += "\nQUEUE                                              MESSAGES      BYTES  OLDEST    IN/s   OUT/s\n";
    std::string forwarders;
    // Built afresh for each block, so a queue that has gone is forgotten and starts without rates
    // if it comes back.
    std::map<std::string, Sample> samples;
    for (const QueueFigures& q : queues) {
        const Sample sample{q.arrived, q.messages};
        samples[q.queue] = sample;
        double in = 0, out = 0;
        auto last = m_last.find(q.queue);
        if (seconds > 0 && last != m_last.end()) {
            // The min keeps the unsigned subtraction from wrapping when the count went down: 5 now
            // after 900 gives 0. With 100 arrived and 10 waiting before, 130 and 25 now, and 2
            // seconds between, 30 arrived (15/s) and 30 + 10 - 25 = 15 left (7.5/s).
            const double arrived = static_cast<double>(sample.arrived - std::min(sample.arrived, last->second.arrived));
            in = arrived / seconds;
            // What left: what arrived, less what the depth grew by.
            out = std::max(0.0, arrived + static_cast<double>(last->second.messages) - static_cast<double>(sample.messages)) / seconds;
        }
        char line[256];
        std::snprintf(line, sizeof(line), "%-48.48s %10llu %10llu %7s %7.1f %7.1f\n", q.queue.c_str(),
                      static_cast<unsigned long long>(q.messages), static_cast<unsigned long long>(q.bytes),
                      q.oldestAgeS < 0 ? "-" : (std::to_string(q.oldestAgeS) + "s").c_str(), in, out);
        text += line;
        if (q.outgoing) {
            forwarders += "  " + q.queue + "\t" + q.state + (q.broker.empty() ? std::string() : "\t" + q.broker) +
                          "\tconfirmed " + Format("%.1f", q.confirmedPerSecond) + "/s" +
                          (q.lastError.empty() ? std::string() : "\t" + q.lastError) + "\n";
        }
    }
    // Replaced only after the loop, which still looks up the old samples.
    m_last = std::move(samples);
    if (!forwarders.empty()) text += "\nFORWARDERS\n" + forwarders;
    if (!m_statisticsFile.empty()) text += InstanceLines();
    return text;
}

std::string CTopView::InstanceLines() const {
    std::string bytes;
    if (!platform::PrivateFiles::ReadWholeFile(m_statisticsFile, &bytes)) return "\nINSTANCES: no statistics in " + m_statisticsFile + "\n";
    // Parsing without exceptions: malformed text yields a discarded value, which is not an object
    // and so ends in the line below.
    const auto stats = nlohmann::json::parse(bytes, nullptr, false);
    if (!stats.is_object() || !stats.contains("instances")) return "\nINSTANCES: no statistics in " + m_statisticsFile + "\n";
    std::string text = "\nINSTANCE  ACCEPTED  DELIVERED   DROPPED   WAITING  OLDEST   P50 ms   P99 ms  QUEUE\n";
    for (const auto& i : stats["instances"]) {
        char line[256];
        // Latencies come in seconds and are shown in milliseconds: 0.0125 prints as 12.500.
        std::snprintf(line, sizeof(line), "%8d %9llu %10llu %9llu %9llu %6.1fs %8.3f %8.3f  %s\n", i.value("recovery_id", 0),
                      i.value("accepted", 0ull), i.value("delivered", 0ull), i.value("dropped", 0ull),
                      i["waiting"].value("messages", 0ull), i["waiting"].value("oldest_age_seconds", 0.0),
                      i["delivery_latency_seconds"].value("p50", 0.0) * 1000, i["delivery_latency_seconds"].value("p99", 0.0) * 1000,
                      i.value("queue_state", std::string()).c_str());
        text += line;
        for (const auto& reason : i["dropped_by_reason"].items()) {
            if (reason.value().get<uint64_t>() != 0) {
                text += "          dropped " + std::to_string(reason.value().get<uint64_t>()) + ": " + reason.key() + "\n";
            }
        }
    }
    return text;
}

int CTopView::Run() {
    TerminationSignals::Block();
    const bool terminal = Terminal::IsTerminal(Terminal::Stream::Out);
    KeyboardInput keys;
    if (terminal) StandardStreams::WriteOut(kAlternateScreen);
    bool quit = false;
    while (!quit) {
        const std::string block = Block();
        StandardStreams::WriteOut(terminal ? kHome + block : block + "\n");
        // Up to the next refresh: a key, a signal or the time.
        const uint64_t next = MonotonicClock::Milliseconds() + kRefreshMs;
        for (uint64_t now = MonotonicClock::Milliseconds(); !quit && now < next; now = MonotonicClock::Milliseconds()) {
            // The loop condition keeps now below next, so the difference cannot wrap; with 30 ms
            // left the slice is 30.
            const uint32_t slice = static_cast<uint32_t>(std::min<uint64_t>(kSliceMs, next - now));
            const int key = keys.WaitKey(slice);
            if (key == 'q' || key == 'Q') quit = true;
            // At the end of input no key can come any more, so the slice is spent waiting for a
            // signal, which keeps the loop from spinning.
            if (key == KeyboardInput::kEnd && TerminationSignals::Wait(slice) != 0) quit = true;
            if (TerminationSignals::Wait(0) != 0) quit = true;
        }
    }
    if (terminal) StandardStreams::WriteOut(kMainScreen);
    return 0;
}

}  // namespace keelway::mqtool
