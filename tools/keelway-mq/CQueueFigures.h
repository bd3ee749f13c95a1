#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace keelway::mqtool {

// What `keelway-mq stats` and `top` show of one queue, read from its database as a reader that
// only reads (read-only, no lock: see keelway-mq-store(5)): depth, bytes, age of the oldest
// message and depth by priority, messages ever stored; for an outgoing queue also its
// forwarder's state, broker (without password), last error and confirmed rate.
struct QueueFigures {
    std::string queue;     // the format name ("OUTGOING=<machine>" for an outgoing queue)
    bool outgoing = false;
    uint64_t messages = 0;  // not expired
    uint64_t bytes = 0;     // their bodies
    int64_t oldestAgeS = -1;  // -1: empty
    std::array<uint64_t, 8> byPriority{};
    uint64_t arrived = 0;   // messages ever stored (the last arrival number)
    // Outgoing queues:
    std::string state, broker, lastError;
    double confirmedPerSecond = 0;

    // Reads the figures of the database file; false when it cannot be read.
    bool Read(const std::string& file);

    // One JSON object (a line of --json).
    std::string Json() const;
    // One line of text.
    std::string Text() const;
    // Every queue in Prometheus' text format (prometheus-cpp's registry and serializer).
    static std::string Prometheus(const std::vector<QueueFigures>& queues);
};

}  // namespace keelway::mqtool
