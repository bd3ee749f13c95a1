#pragma once

namespace keelway::mq {

// Files that others keep beside a queue's database, named by a suffix to the database's path.
// Deleting a queue removes them with it.
struct MqQueueFiles {
    // Held locked by the queue's forwarder while it forwards (one forwarder across processes).
    static constexpr const char* kForwardLockSuffix = "-forward";
    // What the queue's forwarder last saw, for listings.
    static constexpr const char* kForwardStateSuffix = "-state";
};

}  // namespace keelway::mq
