#include "mq/CMqRemoteReceiver.h"

#include "mq/CMqProps.h"
#include "mq/CMqQueueStore.h"
#include "platform/ScopedLock.h"

namespace keelway::mq {

namespace {

// The message id of the wire is the queue id (32 hex digits) and the arrival (8 hex digits, the
// little-endian bytes); anything else gives a zero id.
void SplitMessageId(const std::string& id, std::string* queueId, int64_t* arrival) {
    *queueId = std::string(32, '0');
    *arrival = 0;
    if (id.size() != 40 || id.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return;
    *queueId = id.substr(0, 32);
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(std::stoul(id.substr(32 + 2 * i, 2), nullptr, 16)) << (8 * i);
    *arrival = value;
}

}  // namespace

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
    SplitMessageId(wire.messageId, &queueId, &message.arrival);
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
