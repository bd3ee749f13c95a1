#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "mq/remote/CMqBrokerMap.h"

struct amqp_connection_state_t_;

namespace keelway::mq {

// One message as it travels on the wire (the properties and headers of the wire contract).
struct MqWireMessage {
    std::string body;
    std::string messageId;        // 40 lower-case hex digits
    uint8_t priority = 3;
    bool recoverable = false;     // header "delivery"; delivery_mode is always 2
    int64_t timestamp = 0;        // sent time, seconds since 1970
    int64_t expirationMs = -1;    // -1: no expiration property
    std::string label;            // header "label"
    uint32_t appSpecific = 0;     // header "app_specific"
    std::string source;           // header "source": the sending machine
    std::string destination;      // header "destination": the target's format name
    // Get: empty, or what keeps the message from being taken as the wire contract has it (a
    // property or header missing, of another type, or with a value out of its range).
    std::string fault;
};

// One AMQP 0-9-1 connection to a broker (librabbitmq). Channel 1 carries messages (in confirm
// mode for a publisher), channel 2 the queue declarations, so that declaring never mixes with
// the confirms in flight. Not thread-safe: one thread uses it.
class CMqAmqpConnection {
public:
    // A confirm from the broker: every tag up to tag when multiple, else that one tag.
    using ConfirmHandler = std::function<void(uint64_t tag, bool multiple, bool ack)>;

    CMqAmqpConnection() = default;
    ~CMqAmqpConnection();
    CMqAmqpConnection(const CMqAmqpConnection&) = delete;
    CMqAmqpConnection& operator=(const CMqAmqpConnection&) = delete;

    // Heartbeats asked of the broker by a publisher: a connection on which nothing arrives for two
    // of them is found lost. kHeartbeatVariable sets it (seconds, 1 to 600). Librabbitmq answers
    // heartbeats only inside its calls, so a connection without confirms (a receiver, idle between
    // receives) asks for kIdleHeartbeatSeconds instead, as the broker would close it otherwise.
    static constexpr uint32_t kDefaultHeartbeatSeconds = 10;
    static constexpr const char* kHeartbeatVariable = "KEELWAY_MQ_HEARTBEAT_S";
    static uint32_t HeartbeatSeconds();
    static constexpr uint32_t kIdleHeartbeatSeconds = 30;

    // Connects and logs in to the first node of the broker that answers, each within timeoutMs;
    // with confirms, channel 1 is put in confirm mode. The nodes are tried in the order of the
    // map, starting after the node of the last connection that was lost, so one call tries each
    // node once. false with the reason of every node in *error.
    bool Connect(const MqBroker& broker, bool confirms, uint32_t timeoutMs, std::string* error);
    bool IsOpen() const { return m_pConn != nullptr; }
    // The node connected to (or last connected to); empty before the first connection.
    const std::string& NodeShown() const { return m_strNode; }
    void Close();

    // Declares the durable queue (once per connection): x-max-priority 7, or a quorum queue.
    bool Declare(const std::string& queue, bool quorum, std::string* error);
    // Deletes a queue with its messages (benchmarks, tools).
    bool DeleteQueue(const std::string& queue, std::string* error);
    // Publishes to the default exchange; *tag gets the delivery tag the confirm will carry.
    bool Publish(const std::string& queue, const MqWireMessage& message, uint64_t* tag, std::string* error);
    // Reads confirms for up to timeoutMs (0: only what has arrived). false when the connection
    // failed or the broker closed the channel.
    bool PollConfirms(uint32_t timeoutMs, const ConfirmHandler& handler, std::string* error);
    // Takes one message (basic.get, to be acknowledged): 1 got one, 0 the queue is empty,
    // -1 failure. The message is kept as received until the next Get, for MoveTaken.
    int Get(const std::string& queue, MqWireMessage* message, uint64_t* tag, std::string* error);
    // Whether a queue exists, without creating it (a passive declare). false on a failure; a
    // queue that is not there closes the connection, as the broker closes the channel.
    bool Exists(const std::string& queue, bool* exists, std::string* error);
    // Publishes the message that the last Get took, its properties and headers as received
    // and the header "dead_letter_reason" added, to queue (declared as Declare does), waits for
    // the broker's confirm, and then acknowledges the original (tag).
    bool MoveTaken(uint64_t tag, const std::string& queue, bool quorum, const std::string& reason, std::string* error);
    bool Ack(uint64_t tag, std::string* error);
    // Gives a taken message back to the queue.
    bool Requeue(uint64_t tag, std::string* error);

private:
    bool ConnectNode(const MqBrokerNode& node, bool confirms, uint32_t timeoutMs, std::string* error);
    bool Check(const char* what, std::string* error);
    bool Fail(const std::string& what, std::string* error);

    void ReleaseTaken();

    amqp_connection_state_t_* m_pConn = nullptr;
    // The message of the last Get, as received (an amqp_message_t), and whether the channel
    // that moves messages is open in confirm mode.
    struct Taken;
    Taken* m_pTaken = nullptr;
    bool m_bMoveChannelOpen = false;
    uint64_t m_nNextTag = 1;
    size_t m_nNextNode = 0;   // where the next Connect starts
    size_t m_nNode = 0;       // the node of the open connection
    std::string m_strNode;    // its shown URL
    std::set<std::string> m_declared;
};

}  // namespace keelway::mq
