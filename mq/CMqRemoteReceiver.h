#pragma once
#include <string>

#include "mq/CMqAmqpConnection.h"
#include "mq/CMqBrokerMap.h"
#include "mq/MqTypes.h"
#include "platform/CriticalSection.h"

namespace keelway::mq {

// Receiving from a queue of another machine through the broker that serves it: each receive
// takes one message from "keelway/<machine>/<queue>" and acknowledges it only once its
// properties are handed over; a message that cannot be handed over (a buffer too small) goes back
// to the broker's queue. Properties come back from the wire contract's properties and headers.
// Any thread; one receive at a time.
class CMqRemoteReceiver {
public:
    static constexpr uint32_t kConnectTimeoutMs = 2000;

    CMqRemoteReceiver(MqBroker broker, std::string target);

    // Connects and declares the queue; kMqErrorRemoteMachineNotAvailable when the broker cannot
    // be reached.
    MqResult Open();
    // One attempt: kMqOk with props filled, kNothing when the queue is empty, or a failure
    // (kMqErrorRemoteMachineNotAvailable when the broker cannot be reached).
    MqResult TryReceive(MqMessageProps* props);
    static constexpr MqResult kNothing = 1;

private:
    MqResult Connect();

    const MqBroker m_stBroker;
    const std::string m_strTarget;
    platform::CriticalSection m_csConnection;  // guards m_connection
    CMqAmqpConnection m_connection;
};

}  // namespace keelway::mq
