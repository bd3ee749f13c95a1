#pragma once
#include <cstdint>
#include <string>

#include "keelway/keelway.h"

namespace keelway_test {

// The records a host passes to the exports, zero-filled and then set as asked.
class HostRecords {
public:
    // The entity text is textPrefix followed by the code; empty without an entity.
    static SyncKeelwayMsg Sync(int16_t code, const std::string& entity = "",
                               int16_t recoveryID = 0, const std::string& textPrefix = "entity ");
    // At most the data area of data; the length says data's size all the same.
    static SendToKeelwayMsg Send(int16_t code, const std::string& data,
                                 const std::string& routingCode = "");
    static KeelwayStateMsg State(int16_t recoveryID, int16_t state);
    static StartupParameter Start(int16_t code = KEELWAY_MSG_START);
    static StopParameters Stop(int16_t code = KEELWAY_MSG_STOP);
};

}  // namespace keelway_test
