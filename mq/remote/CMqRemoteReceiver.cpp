#include "mq/remote/CMqRemoteReceiver.h"

#include "mq/remote/CMqForwarder.h"
#include "mq/CMqProps.h"
#include "mq/CMqText.h"
#include "platform/ScopedLock.h"

namespace keelway::mq {

CMqRemoteReceiver::CMqRemoteReceiver(MqBroker broker, std::string target)
    : m_stBroker(std::move(broker)), m_strTarget(std::move(target)) {}

MqResult CMqRemoteReceiver::Connect() {
    if (m_connection.IsOpen()) return kMqOk;
    std::string error;
    if (!m_connection.Connect(m_stBroker, false, kConnectTimeoutMs, &error)) return kMqErrorRemoteMachineNotAvailable;
    // Queues are made by their senders; a receiver only looks.
    bool exists = false;
    if (!m_connection.Exists(m_strTarget, &exists, &error)) return kMqErrorRemoteMachineNotAvailable;
    return exists ? kMqOk : kMqErrorQueueNotFound;
}

MqResult CMqRemoteReceiver::Open() {
    platform::ScopedLock lock(m_csConnection);
    return Connect();
}

std::string CMqRemoteReceiver::Unfit(const MqWireMessage& wire) {
    if (!wire.fault.empty()) return wire.fault;
    if (wire.body.size() > kMqMaxBodyBytes) {
        return "body of " + std::to_string(wire.body.size()) + " bytes, over the " + std::to_string(kMqMaxBodyBytes) +
               " a message may hold";
    }
    const size_t labelChars = CMqText::ToUtf16(wire.label).size();
    if (labelChars > kMqMaxLabelChars) {
        return "label of " + std::to_string(labelChars) + " characters, over the " + std::to_string(kMqMaxLabelChars) +
               " a label may hold";
    }
    return std::string();
}

MqResult CMqRemoteReceiver::TryReceive(MqMessageProps* props) {
    platform::ScopedLock lock(m_csConnection);
    MqResult result = Connect();
    if (MqFailed(result)) return result;
    const std::string deadLetters = m_strTarget + kDeadSuffix;
    for (;;) {
        MqWireMessage wire;
        uint64_t tag = 0;
        std::string error;
        const int got = m_connection.Get(m_strTarget, &wire, &tag, &error);
        if (got < 0) return kMqErrorRemoteMachineNotAvailable;
        if (got == 0) return kNothing;
        std::string reason = Unfit(wire);
        if (reason.empty()) {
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
            if (MqSucceeded(result)) {
                m_nShortCount = 0;
                // Handed over: a lost acknowledgement only makes the broker deliver it again (same id).
                m_connection.Ack(tag, &error);
                return kMqOk;
            }
            m_nShortCount = wire.messageId == m_strShortId ? m_nShortCount + 1 : 1;
            m_strShortId = wire.messageId;
            if (m_nShortCount < kHandOverAttempts) {
                // Not handed over: back to the broker's queue, as a local queue keeps it; the
                // caller has the sizes it needs.
                m_connection.Requeue(tag, &error);
                return result;
            }
            reason = "the buffers of " + std::to_string(kHandOverAttempts) +
                     " receives in a row were too small (body of " + std::to_string(message.body.size()) + " bytes)";
        }
        // Never handed over: kept beside the queue, and the next message is looked at. Should
        // the move fail, the broker gets the message back with the connection.
        m_nShortCount = 0;
        if (!m_connection.MoveTaken(tag, deadLetters, m_stBroker.quorum, reason, &error)) {
            return kMqErrorRemoteMachineNotAvailable;
        }
    }
}

}  // namespace keelway::mq
