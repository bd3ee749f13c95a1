#pragma once
#include <string>

#include "mq/MqStoredMessage.h"
#include "mq/MqTypes.h"

namespace keelway::mq {

// Message property sets: reading the ones passed to a send, checking and filling the ones
// passed to a receive. Never reads past a count or through a null pointer.
class CMqProps {
public:
    // Largest property count accepted in one set.
    static constexpr uint32_t kMaxProps = 64;

    // Reads a send's properties into *message (defaults for the ones not given). Writes each
    // property's result into aStatus when it is given.
    static MqResult ReadSend(MqMessageProps* props, MqStoredMessage* message);
    // Checks a receive set before anything is waited for or removed.
    static MqResult CheckReceive(MqMessageProps* props);
    // Fills a checked receive set from a message. Fails, filling only the sizes, when the body
    // or label buffer is too small; the caller then leaves the message in the queue.
    // queueId: 32 hexadecimal digits, the first 16 bytes of the message identifier.
    static MqResult FillReceive(MqMessageProps* props, const MqStoredMessage& message, const std::string& queueId);
};

}  // namespace keelway::mq
