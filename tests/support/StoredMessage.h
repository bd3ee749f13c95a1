#pragma once
#include <cstdint>
#include <string>

namespace keelway_test {

// One message as the queue store holds it.
struct StoredMessage {
    std::string strBody;
    std::string strLabel;
    uint32_t nAppSpecific = 0;
    uint32_t nPriority = 0;
    uint32_t nDelivery = 0;
    uint32_t nTimeToBeReceived = 0;
    uint32_t nTimeToReachQueue = 0;
};

}  // namespace keelway_test
