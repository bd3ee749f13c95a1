#include "bench/common/CPlainAmqpPublisher.h"

#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>

#include "mq/remote/CMqAmqpBytes.h"
#include "mq/remote/CMqAmqpQueueArgument.h"
#include "mq/remote/CMqAmqpConnection.h"
#include "platform/HighResolutionClock.h"

namespace keelway::bench {

namespace {

using mq::CMqAmqpBytes;

constexpr amqp_channel_t kChannel = 1;
constexpr int kConnectTimeoutS = 5;

double Seconds() { return platform::HighResolutionClock::Nanoseconds() / 1e9; }

std::string ReplyText(const amqp_rpc_reply_t& reply) {
    if (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION) return amqp_error_string2(reply.library_error);
    if (reply.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION) return "refused by the broker";
    return "no reply";
}

amqp_table_entry_t Text(const char* key, const std::string& value) {
    amqp_table_entry_t entry;
    entry.key = amqp_cstring_bytes(key);
    entry.value.kind = AMQP_FIELD_KIND_UTF8;
    entry.value.value.bytes = CMqAmqpBytes::Of(value);
    return entry;
}

// The connection, closed without the closing handshake when it goes (as the forwarder's is).
struct Connection {
    amqp_connection_state_t state = amqp_new_connection();
    ~Connection() {
        if (state != nullptr) amqp_destroy_connection(state);
    }
    bool Check(const char* what, std::string* error) {
        const amqp_rpc_reply_t reply = amqp_get_rpc_reply(state);
        if (reply.reply_type == AMQP_RESPONSE_NORMAL) return true;
        *error = std::string(what) + ": " + ReplyText(reply);
        return false;
    }
};

}  // namespace

bool CPlainAmqpPublisher::Publish(const mq::MqBroker& broker, const std::string& queue, const Headers& headers,
                                  const std::vector<std::string>& bodies, const std::vector<std::string>& ids,
                                  uint32_t window, double* seconds, std::string* error) {
    if (broker.nodes.empty() || bodies.size() != ids.size()) {
        *error = "no broker node, or not one id per body";
        return false;
    }
    const mq::MqBrokerNode& node = broker.nodes.front();
    // The properties and headers of every message, made once; only the id changes.
    const std::string delivery = headers.recoverable ? "recoverable" : "express";
    amqp_table_entry_t entries[5] = {Text("label", headers.label), {}, Text("delivery", delivery),
                                     Text("source", headers.source), Text("destination", headers.destination)};
    entries[1].key = amqp_cstring_bytes("app_specific");
    entries[1].value.kind = AMQP_FIELD_KIND_I64;
    entries[1].value.value.i64 = headers.appSpecific;
    amqp_basic_properties_t props{};
    props._flags = AMQP_BASIC_MESSAGE_ID_FLAG | AMQP_BASIC_PRIORITY_FLAG | AMQP_BASIC_DELIVERY_MODE_FLAG |
                   AMQP_BASIC_TIMESTAMP_FLAG | AMQP_BASIC_HEADERS_FLAG;
    props.priority = headers.priority;
    props.delivery_mode = 2;  // persistent
    props.timestamp = static_cast<uint64_t>(headers.timestamp);
    props.headers.num_entries = 5;
    props.headers.entries = entries;

    const double start = Seconds();
    Connection connection;
    if (connection.state == nullptr) {
        *error = "out of memory";
        return false;
    }
    amqp_socket_t* socket = node.tls ? amqp_ssl_socket_new(connection.state) : amqp_tcp_socket_new(connection.state);
    if (socket == nullptr) {
        *error = "cannot make a socket";
        return false;
    }
    if (node.tls) {
        // Verified against the URL's cacertfile (the benchmark's node names one).
        amqp_ssl_socket_set_verify_peer(socket, 1);
        amqp_ssl_socket_set_verify_hostname(socket, 1);
        if (!node.caCertFile.empty() && amqp_ssl_socket_set_cacert(socket, node.caCertFile.c_str()) != AMQP_STATUS_OK) {
            *error = "the CA file " + node.caCertFile + " cannot be used";
            return false;
        }
    }
    timeval timeout{kConnectTimeoutS, 0};
    const int status = amqp_socket_open_noblock(socket, node.host.c_str(), node.port, &timeout);
    if (status != AMQP_STATUS_OK) {
        *error = std::string("connect: ") + amqp_error_string2(status);
        return false;
    }
    // The forwarder's heartbeat and frame size.
    const amqp_rpc_reply_t login =
        amqp_login(connection.state, node.vhost.c_str(), 0, 131072, static_cast<int>(mq::CMqAmqpConnection::HeartbeatSeconds()),
                   AMQP_SASL_METHOD_PLAIN, node.user.c_str(), node.password.c_str());
    if (login.reply_type != AMQP_RESPONSE_NORMAL) {
        *error = "login: " + ReplyText(login);
        return false;
    }
    amqp_channel_open(connection.state, kChannel);
    if (!connection.Check("channel open", error)) return false;
    amqp_table_entry_t argument = mq::CMqAmqpQueueArgument::Of(broker.quorum);
    amqp_queue_declare(connection.state, kChannel, CMqAmqpBytes::Of(queue), 0, 1, 0, 0, amqp_table_t{1, &argument});
    if (!connection.Check("declare", error)) return false;
    amqp_confirm_select(connection.state, kChannel);
    if (!connection.Check("confirm.select", error)) return false;

    const uint64_t count = bodies.size();
    uint64_t published = 0;
    uint64_t confirmed = 0;  // the broker confirms in order: the highest tag acknowledged
    while (confirmed < count) {
        if (published < count && published - confirmed < window) {
            props.message_id = CMqAmqpBytes::Of(ids[published]);
            if (amqp_basic_publish(connection.state, kChannel, amqp_empty_bytes, CMqAmqpBytes::Of(queue), 0, 0, &props,
                                   CMqAmqpBytes::Of(bodies[published])) != AMQP_STATUS_OK) {
                *error = "publish failed";
                return false;
            }
            ++published;
            continue;
        }
        // The window is full, or everything is out: wait for confirms.
        amqp_frame_t frame;
        amqp_maybe_release_buffers(connection.state);
        timeval wait{kConnectTimeoutS, 0};
        const int got = amqp_simple_wait_frame_noblock(connection.state, &frame, &wait);
        if (got != AMQP_STATUS_OK) {
            *error = std::string("waiting for confirms: ") + amqp_error_string2(got);
            return false;
        }
        if (frame.frame_type != AMQP_FRAME_METHOD) continue;
        if (frame.payload.method.id == AMQP_BASIC_ACK_METHOD) {
            const auto* ack = static_cast<amqp_basic_ack_t*>(frame.payload.method.decoded);
            if (ack->delivery_tag > confirmed) confirmed = ack->delivery_tag;
        } else if (frame.payload.method.id == AMQP_BASIC_NACK_METHOD) {
            *error = "nack from the broker";
            return false;
        } else if (frame.payload.method.id == AMQP_CHANNEL_CLOSE_METHOD ||
                   frame.payload.method.id == AMQP_CONNECTION_CLOSE_METHOD) {
            *error = "closed by the broker";
            return false;
        }
    }
    *seconds = Seconds() - start;
    return true;
}

}  // namespace keelway::bench
