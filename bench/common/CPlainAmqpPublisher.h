#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mq/remote/CMqBrokerMap.h"

namespace keelway::bench {

// A plain librabbitmq publisher with publisher confirms, straight on librabbitmq's own calls:
// the limit of what forwarding the same messages to the same broker can reach. One connection
// (over amqps:// with the peer's certificate and host name verified, as the forwarder's are),
// one channel in confirm mode, the queue declared as the forwarder declares it (durable, a
// classic priority queue or a quorum queue), every message persistent with the forwarder's
// properties and headers, at most `window` unconfirmed; confirms are read only once the window
// is full, and at the end. One publisher per thread.
class CPlainAmqpPublisher {
public:
    // What every message carries beside its body and id (headers label, app_specific, delivery,
    // source and destination; priority, timestamp).
    struct Headers {
        std::string label;
        uint32_t appSpecific = 0;
        bool recoverable = false;
        std::string source;
        std::string destination;
        uint8_t priority = 3;
        int64_t timestamp = 0;
    };

    // Publishes bodies[i] with the id ids[i] (the same count) to queue on the broker's first
    // node and waits for the last confirm. *seconds: from before the connection is opened to
    // the last confirm (the connection's close not counted). false with *error on a failure
    // or a nack.
    static bool Publish(const mq::MqBroker& broker, const std::string& queue, const Headers& headers,
                        const std::vector<std::string>& bodies, const std::vector<std::string>& ids, uint32_t window,
                        double* seconds, std::string* error);
};

}  // namespace keelway::bench
