#include "mq/CMqRemoteReceiver.h"

#include "mq/CMqForwarder.h"
#include "mq/CMqProps.h"
#include "mq/CMqQueueStore.h"
#include "platform/ScopedLock.h"

namespace keelway::mq {

CMqRemoteReceiver::CMqRemoteReceiver(MqBroker broker, std::string target)
    : m_stBroker(std::move(broker)), m_strTarget(std::move(target)) {}

MqResult CMqRemoteReceiver::Connect() {
    if (m_connection.IsOpen()) return kMqOk;
    std::string error;
    if (!m_connection.Connect(m_stBroker, false, kConnectTimeoutMs, &error) ||
        !m_connection.Declare(m_strTarget, m_stBroker.quorum, &error)) {
        return kMqErrorRemoteMachineNotAvailable;
    }
    return kMqOk;
}

MqResult CMqRemoteReceiver::Open() {
    platform::ScopedLock lock(m_csConnection);
    return Connect();
}

MqResult CMqRemoteReceiver::TryReceive(MqMessageProps* props) {
    platform::ScopedLock lock(m_csConnection);
    MqResult result = Connect();
    if (MqFailed(result)) return result;
    MqWireMessage wire;
    uint64_t tag = 0;
    std::string error;
    const int got = m_connection.Get(m_strTarget, &wire, &tag, &error);
    if (got < 0) return kMqErrorRemoteMachineNotAvailable;
    if (got == 0) return kNothing;
    MqStoredMessage message;
    std::string queueId;
    CMqForwarder::SplitMessageId(wire.messageId, &queueId, &message.arrival);
    message.body = std::move(wire.body);
    message.label = wire.label;
    message.appSpecific = wire.appSpecific;
    message.priority = wire.priority;
    message.delivery = wire.recoverable ? MQMSG_DELIVERY_RECOVERABLE : MQMSG_DELIVERY_EXPRESS;
    message.sentTime = wire.timestamp;
    result = CMqProps::FillReceive(props, message, queueId);
    if (MqFailed(result)) {
        // Not handed over: back to the broker's queue, as a local queue keeps it.
        m_connection.Requeue(tag, &error);
        return result;
    }
    // Handed over: a lost acknowledgement only makes the broker deliver it again (same id).
    m_connection.Ack(tag, &error);
    return kMqOk;
}

}  // namespace keelway::mq
