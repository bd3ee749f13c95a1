#pragma once
#include <cstdint>

#include "mq/IQueueManager.h"
#include "support/StoredMessage.h"

namespace keelway_test {

// Takes messages out of a queue with every property a send sets, to check what was delivered.
class StoreReader {
public:
    // Receives the next message of the open queue, waiting up to timeoutMs; the queue manager's
    // result (out is filled only on success).
    static keelway::mq::MqResult Receive(keelway::mq::IQueueManager& mq,
                                         keelway::mq::MqQueueHandle queue, uint32_t timeoutMs,
                                         StoredMessage& out, uint32_t bodyCapacity = 65536);
};

}  // namespace keelway_test
