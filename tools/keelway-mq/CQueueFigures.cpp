#include "CQueueFigures.h"

#include <nlohmann/json.hpp>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>
#include <sqlite3.h>

#include <memory>

#include "platform/Clock.h"

namespace keelway::mqtool {

bool QueueFigures::Read(const std::string& file) {
    sqlite3* db = nullptr;
    // A URI: the characters that would end or escape its path are escaped themselves.
    std::string uri = "file:";
    for (char ch : file) {
        if (ch == '%') uri += "%25";
        else if (ch == '?') uri += "%3F";
        else if (ch == '#') uri += "%23";
        else uri += ch;
    }
    uri += "?mode=ro";
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 2000);
    const int64_t now = platform::Clock::SecondsSince1970();
    bool ok = true;
    sqlite3_stmt* s = nullptr;
    // Expired messages are no longer in the queue for a receiver.
    ok = sqlite3_prepare_v2(db,
                            "SELECT priority, count(*), sum(length(body)), min(sent_time) FROM messages "
                            "WHERE expires_at IS NULL OR expires_at > ?1 GROUP BY priority",
                            -1, &s, nullptr) == SQLITE_OK;
    if (ok) sqlite3_bind_int64(s, 1, now);
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(s)) == SQLITE_ROW) {
        const int priority = sqlite3_column_int(s, 0);
        const uint64_t count = static_cast<uint64_t>(sqlite3_column_int64(s, 1));
        if (priority >= 0 && priority < 8) byPriority[static_cast<size_t>(priority)] = count;
        messages += count;
        bytes += static_cast<uint64_t>(sqlite3_column_int64(s, 2));
        const int64_t age = std::max<int64_t>(0, now - sqlite3_column_int64(s, 3));
        oldestAgeS = std::max(oldestAgeS, age);
    }
    ok = ok && rc == SQLITE_DONE;
    sqlite3_finalize(s);
    s = nullptr;
    // The arrival numbers are AUTOINCREMENT: their sequence counts every message ever stored.
    if (ok && sqlite3_prepare_v2(db, "SELECT seq FROM sqlite_sequence WHERE name = 'messages'", -1, &s, nullptr) ==
                  SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
        arrived = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return ok;
}

std::string QueueFigures::Json() const {
    nlohmann::ordered_json line = {{"queue", queue}, {"outgoing", outgoing}, {"messages", messages}, {"bytes", bytes},
                                   {"oldest_age_s", oldestAgeS < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(oldestAgeS)},
                                   {"by_priority", byPriority}};
    if (outgoing) {
        auto textOrNull = [](const std::string& text) {
            return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
        };
        line["state"] = state;
        line["broker"] = textOrNull(broker);
        line["confirmed_per_second"] = confirmedPerSecond;
        line["last_error"] = textOrNull(lastError);
    }
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string QueueFigures::Text() const {
    std::string text = queue + "\t" + std::to_string(messages) + " messages\t" + std::to_string(bytes) + " bytes\toldest " +
                       (oldestAgeS < 0 ? std::string("-") : std::to_string(oldestAgeS) + "s") + "\tby priority";
    for (size_t p = byPriority.size(); p-- > 0;) {
        if (byPriority[p] != 0) text += " " + std::to_string(p) + ":" + std::to_string(byPriority[p]);
    }
    if (outgoing) {
        char rate[32];
        std::snprintf(rate, sizeof(rate), "%.1f", confirmedPerSecond);
        text += "\t" + state + (broker.empty() ? std::string() : " " + broker) + "\tconfirmed " + rate + "/s";
        if (!lastError.empty()) text += "\tlast error: " + lastError;
    }
    return text + "\n";
}

std::string QueueFigures::Prometheus(const std::vector<QueueFigures>& queues) {
    auto registry = std::make_shared<prometheus::Registry>();
    auto& depth = prometheus::BuildGauge().Name("keelway_mq_queue_messages").Help("Messages in the queue.").Register(*registry);
    auto& size = prometheus::BuildGauge().Name("keelway_mq_queue_bytes").Help("Body bytes of the queue's messages.").Register(*registry);
    auto& oldest = prometheus::BuildGauge()
                       .Name("keelway_mq_queue_oldest_message_age_seconds")
                       .Help("Age of the queue's oldest message (0 when empty).")
                       .Register(*registry);
    auto& priority = prometheus::BuildGauge()
                         .Name("keelway_mq_queue_priority_messages")
                         .Help("Messages in the queue by priority.")
                         .Register(*registry);
    auto& forwarder = prometheus::BuildGauge()
                          .Name("keelway_mq_forwarder_state")
                          .Help("1 for the state of the outgoing queue's forwarder.")
                          .Register(*registry);
    auto& rate = prometheus::BuildGauge()
                     .Name("keelway_mq_forward_confirmed_per_second")
                     .Help("Messages of the outgoing queue the broker confirmed a second, lately.")
                     .Register(*registry);
    for (const QueueFigures& q : queues) {
        depth.Add({{"queue", q.queue}}).Set(static_cast<double>(q.messages));
        size.Add({{"queue", q.queue}}).Set(static_cast<double>(q.bytes));
        oldest.Add({{"queue", q.queue}}).Set(static_cast<double>(std::max<int64_t>(0, q.oldestAgeS)));
        for (size_t p = 0; p < q.byPriority.size(); ++p) {
            priority.Add({{"queue", q.queue}, {"priority", std::to_string(p)}}).Set(static_cast<double>(q.byPriority[p]));
        }
        if (!q.outgoing) continue;
        for (const char* name : {"idle", "forwarding", "retrying", "no broker"}) {
            forwarder.Add({{"queue", q.queue}, {"state", name}}).Set(q.state == name ? 1 : 0);
        }
        rate.Add({{"queue", q.queue}}).Set(q.confirmedPerSecond);
    }
    return prometheus::TextSerializer().Serialize(registry->Collect());
}

}  // namespace keelway::mqtool
