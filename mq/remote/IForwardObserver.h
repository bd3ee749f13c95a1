#pragma once
#include <cstddef>
#include <cstdint>

namespace keelway::mq {

// Told by a forwarder's thread what it does, for its metrics. Calls come from the forwarder's
// own thread; an observer serving several forwarders must be safe for that, and quick.
class IForwardObserver {
public:
    virtual ~IForwardObserver() = default;
    // Messages published to the broker, and how many wait for its confirm now.
    virtual void OnPublished(uint64_t nMessages, size_t nInFlight) = 0;
    // Messages the broker confirmed, and how many wait for their confirm now.
    virtual void OnConfirmed(uint64_t nMessages, size_t nInFlight) = 0;
    // The broker refused a message (a nack): it is sent again after a reconnect.
    virtual void OnReturned() = 0;
    // A connection attempt after the connection failed or was lost.
    virtual void OnReconnect() = 0;
    // A message that can no longer be sent went to the dead-letter queue.
    virtual void OnDeadLettered() = 0;
};

}  // namespace keelway::mq
