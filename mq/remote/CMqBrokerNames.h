#pragma once
#include <string>

namespace keelway::mq {

// The names that queues of other machines have on their broker: what the forwarder publishes
// to, what a remote receiver and the host's broker reader take from.
class CMqBrokerNames {
public:
    // The broker's queue of a target: "keelway/<machine>/<queue>", both in lower case; empty
    // when destinationFormatName is not a direct format name.
    static std::string TargetQueue(const std::string& destinationFormatName);
};

}  // namespace keelway::mq
