#pragma once
#include <cstdint>
#include <string>

#include "mq/MqTypes.h"

namespace keelway::host {

// Reads one queue back, message by message, for the check after a run: a local queue through
// the queue manager (CQueuePeeker) or, for a queue of another machine, its broker's queue
// through an AMQP consumer of the host's own (CBrokerQueueReader).
class CQueueReader {
public:
    struct Message {
        uint64_t nArrival = 0;  // the queue's arrival sequence (from the message identifier)
        std::string strId;      // a broker's message: its message_id; empty for a local one
        std::string strBody;
        std::string strLabel;
        uint32_t nAppSpecific = 0;
        uint8_t nPriority = 0;
        uint8_t nDelivery = 0;
    };

    virtual ~CQueueReader() = default;
    virtual keelway::mq::MqResult Open(const std::string& name) = 0;
    // kMqOk with *message filled, kMqErrorIoTimeout after the last message, or another failure.
    virtual keelway::mq::MqResult Next(Message* message) = 0;
    // The last message read is one the run sent and is accounted for: a reader that takes
    // messages may let it go now. Messages never matched are left where they were.
    virtual void Matched() {}
};

}  // namespace keelway::host
