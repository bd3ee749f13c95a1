#pragma once
#include <string>

#include "mq/remote/CMqAmqpConnection.h"
#include "mq/remote/CMqBrokerMap.h"
#include "mq/MqTypes.h"
#include "platform/CriticalSection.h"

namespace keelway::mq {

// Receiving from a queue of another machine through the broker that serves it: each receive
// takes one message from "keelway/<machine>/<queue>" and acknowledges it only once its
// properties are handed over. A message that the caller's buffers are too small for goes back
// to the broker's queue and the sizes needed are reported, as a local queue does. A message
// that can never be handed over as it was sent (a body or label over the queue manager's
// limits, a property or header missing or of another type, see CMqAmqpConnection::Get), or one
// whose buffers were too small kHandOverAttempts receives in a row, moves to the queue's dead
// letters, "<broker queue>.dead", with the header "dead_letter_reason", and the receive goes on
// with the next message: nothing blocks the queue. Properties come back from the wire
// contract's properties and headers. Any thread; one receive at a time.
class CMqRemoteReceiver {
public:
    static constexpr uint32_t kConnectTimeoutMs = 2000;
    static constexpr uint32_t kHandOverAttempts = 5;
    static constexpr const char* kDeadSuffix = ".dead";

    CMqRemoteReceiver(MqBroker broker, std::string target);

    // Connects and looks the queue up without creating it: kMqErrorQueueNotFound when the broker
    // does not have it, kMqErrorRemoteMachineNotAvailable when the broker cannot be reached.
    MqResult Open();
    // One attempt: kMqOk with props filled, kNothing when the queue is empty, or a failure
    // (as Open's, and the buffer faults of a local receive).
    MqResult TryReceive(MqMessageProps* props);
    static constexpr MqResult kNothing = 1;

    // Why a message taken from the broker cannot be handed over whatever the buffers; empty
    // when it can.
    static std::string Unfit(const MqWireMessage& wire);

private:
    MqResult Connect();

    const MqBroker m_stBroker;
    const std::string m_strTarget;
    platform::CriticalSection m_csConnection;  // guards the members below
    CMqAmqpConnection m_connection;
    std::string m_strShortId;   // the message that the last receives' buffers were too small for
    uint32_t m_nShortCount = 0; // how many receives in a row
};

}  // namespace keelway::mq
