#pragma once
#include <memory>
#include <string>

#include "../MqTypes.h"

namespace keelway::mq {

class CMqQueueStore;
struct MqStoredMessage;

// What a forwarder needs of the queue manager that owns its outgoing queue, and nothing more:
// the forwarder never sees the manager itself. Called on the forwarder's thread; an
// implementation may be called by several forwarders at once.
class IForwardHost {
public:
    virtual ~IForwardHost() = default;

    // The store of the existing outgoing queue of machine (a machine key), shared with the
    // owner's handles on it. On failure *store is left unchanged.
    virtual MqResult OpenOutgoing(const std::string& machine, std::shared_ptr<CMqQueueStore>* store) = 0;
    // Stores a message that can never be forwarded in the local dead-letter queue, destination
    // included; committed when this returns kMqOk, so that the caller may then remove the original.
    virtual MqResult DeadLetter(const MqStoredMessage& message) = 0;
    // The broker map's file in use now; read again on every call.
    virtual std::string BrokerMapPath() const = 0;
};

}  // namespace keelway::mq
