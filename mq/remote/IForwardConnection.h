#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace keelway::mq {

struct MqBroker;
struct MqWireMessage;

// What a forwarder needs of its connection to a broker: a publisher with confirms on one
// channel, and the declarations of the queues it publishes to. CMqAmqpConnection is the one a
// forwarder opens; tests put a stand-in behind it for the broker's faults. One thread uses it.
class IForwardConnection {
public:
    // A confirm from the broker: every tag up to tag when multiple, else that one tag.
    using ConfirmHandler = std::function<void(uint64_t tag, bool multiple, bool ack)>;

    virtual ~IForwardConnection() = default;
    // Connects to the first node of the broker that answers within timeoutMs (confirms: the
    // message channel in confirm mode, whose delivery tags start at 1). false with the reason.
    virtual bool Connect(const MqBroker& broker, bool confirms, uint32_t timeoutMs, std::string* error) = 0;
    // The node connected to (or last connected to); empty before the first connection.
    virtual const std::string& NodeShown() const = 0;
    virtual void Close() = 0;
    // Declares the durable queue that messages are published to.
    virtual bool Declare(const std::string& queue, bool quorum, std::string* error) = 0;
    // Publishes to the default exchange; *tag gets the delivery tag the confirm will carry.
    virtual bool Publish(const std::string& queue, const MqWireMessage& message, uint64_t* tag,
                         std::string* error) = 0;
    // Hands the confirms that arrive within timeoutMs (0: only those already in) to handler.
    // false when the connection failed or the broker closed the channel.
    virtual bool PollConfirms(uint32_t timeoutMs, const ConfirmHandler& handler, std::string* error) = 0;
};

}  // namespace keelway::mq
