#pragma once
#include <cstdint>
#include <string>

#include "mq/MqTypes.h"

namespace keelway::mq {

// One message as the store holds it (one row of the messages table), and as property sets,
// forwarders and receivers of other machines' queues pass it on.
struct MqStoredMessage {
    int64_t arrival = 0;           // arrival sequence, given by the store
    uint8_t priority = 3;          // 0..7, higher first
    uint8_t delivery = MQMSG_DELIVERY_EXPRESS;
    std::string label;             // UTF-8
    uint32_t appSpecific = 0;
    std::string body;
    int64_t sentTime = 0;          // seconds since 1970
    int64_t timeToReachQueue = -1; // seconds; -1: no limit
    int64_t timeToBeReceived = -1; // seconds; -1: no limit
    std::string destination;       // outgoing queues: the format name of the target queue
    bool expires = true;           // false: kept past its time to be received (dead letters)
};

}  // namespace keelway::mq
