#include "tools/keelway-host/posix/CBrokerQueueReader.h"

#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <openssl/ssl.h>

#include "mq/remote/CMqAmqpBytes.h"
#include "mq/remote/CMqBrokerMap.h"
#include "mq/remote/CMqBrokerNames.h"
#include "mq/remote/CMqForwarder.h"
#include "mq/CMqName.h"

namespace keelway::host {

using namespace keelway::mq;

namespace {

constexpr amqp_channel_t kChannel = 1;

amqp_bytes_t Bytes(const std::string& text) { return CMqAmqpBytes::Of(text); }
std::string Text(amqp_bytes_t bytes) { return CMqAmqpBytes::Text(bytes); }

const amqp_field_value_t* Header(const amqp_basic_properties_t& props, const char* key) {
    if (!(props._flags & AMQP_BASIC_HEADERS_FLAG)) return nullptr;
    for (int i = 0; i < props.headers.num_entries; ++i) {
        if (Text(props.headers.entries[i].key) == key) return &props.headers.entries[i].value;
    }
    return nullptr;
}

// Texts as the forwarder writes them (UTF-8 fields); anything else reads as empty, which the
// check then counts as a property not as sent.
std::string HeaderText(const amqp_basic_properties_t& props, const char* key) {
    const amqp_field_value_t* value = Header(props, key);
    return value != nullptr && value->kind == AMQP_FIELD_KIND_UTF8 ? Text(value->value.bytes) : std::string();
}

}  // namespace

CBrokerQueueReader::CBrokerQueueReader(std::string storeRoot) : m_strStoreRoot(std::move(storeRoot)) {}

CBrokerQueueReader::~CBrokerQueueReader() {
    if (m_pConn == nullptr) return;
    // Closing the connection gives back every message taken and not acknowledged.
    amqp_connection_close(m_pConn, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(m_pConn);
}

MqResult CBrokerQueueReader::Fail(const std::string& what) {
    m_strError = what;
    return kMqErrorRemoteMachineNotAvailable;
}

MqResult CBrokerQueueReader::FailOpen(const std::string& what) {
    if (m_pConn != nullptr) amqp_destroy_connection(m_pConn);
    m_pConn = nullptr;
    return Fail(what);
}

std::string CBrokerQueueReader::Connect(const MqBrokerNode& node) {
    m_pConn = amqp_new_connection();
    amqp_socket_t* socket = m_pConn == nullptr ? nullptr
                            : node.tls        ? amqp_ssl_socket_new(m_pConn)
                                              : amqp_tcp_socket_new(m_pConn);
    std::string reason;
    if (socket == nullptr) reason = "cannot make a socket";
    if (reason.empty() && node.tls) {
        // Verified as the forwarder verifies: the chain (the line's CA file, else the system's) and the name.
        amqp_ssl_socket_set_verify_peer(socket, 1);
        amqp_ssl_socket_set_verify_hostname(socket, 1);
        auto* context = static_cast<SSL_CTX*>(amqp_ssl_socket_get_context(socket));
        const bool trusted = node.caCertFile.empty()
                                 ? context != nullptr && SSL_CTX_set_default_verify_paths(context) == 1
                                 : amqp_ssl_socket_set_cacert(socket, node.caCertFile.c_str()) == AMQP_STATUS_OK;
        if (!trusted) reason = "the CA certificates cannot be loaded";
        if (reason.empty() && !node.certFile.empty() &&
            amqp_ssl_socket_set_key(socket, node.certFile.c_str(), node.keyFile.c_str()) != AMQP_STATUS_OK) {
            reason = "the client certificate cannot be used";
        }
    }
    timeval timeout{kTimeoutMs / 1000, 0};
    if (reason.empty()) {
        const int status = amqp_socket_open_noblock(socket, node.host.c_str(), node.port, &timeout);
        if (status != AMQP_STATUS_OK) reason = amqp_error_string2(status);
    }
    if (reason.empty()) {
        amqp_set_rpc_timeout(m_pConn, &timeout);
        amqp_rpc_reply_t reply = amqp_login(m_pConn, node.vhost.c_str(), 0, 131072, 0, AMQP_SASL_METHOD_PLAIN,
                                            node.user.c_str(), node.password.c_str());
        if (reply.reply_type != AMQP_RESPONSE_NORMAL) reason = "login refused";
    }
    if (!reason.empty() && m_pConn != nullptr) {
        amqp_destroy_connection(m_pConn);
        m_pConn = nullptr;
    }
    return reason;
}

MqResult CBrokerQueueReader::Open(const std::string& name) {
    MqQueueAddress address;
    MqResult result = CMqName::ParseAny(name, &address);
    if (MqFailed(result)) return result;
    CMqBrokerMap map;
    std::string error;
    if (!map.Load(CMqBrokerMap::PathFor(m_strStoreRoot), &error)) return FailOpen(error);
    const MqBroker* broker = map.Find(address.machine);
    if (broker == nullptr) return FailOpen("no broker in the map serves " + address.machine);
    m_strQueue = CMqBrokerNames::TargetQueue(address.formatName);
    // The first node of the machine's line that answers (the nodes of one cluster).
    std::string reasons;
    for (const MqBrokerNode& node : broker->nodes) {
        const std::string reason = Connect(node);
        if (reason.empty()) break;
        reasons += (reasons.empty() ? "" : "; ") + node.shownUrl + ": " + reason;
    }
    if (m_pConn == nullptr) return FailOpen(reasons);
    amqp_channel_open(m_pConn, kChannel);
    if (amqp_get_rpc_reply(m_pConn).reply_type != AMQP_RESPONSE_NORMAL) return FailOpen(broker->shownUrl + ": no channel");
    // Looked up, never created: a passive declare fails with 404 for a queue that is not there.
    amqp_queue_declare(m_pConn, kChannel, Bytes(m_strQueue), 1, 0, 0, 0, amqp_empty_table);
    amqp_rpc_reply_t reply = amqp_get_rpc_reply(m_pConn);
    if (reply.reply_type == AMQP_RESPONSE_NORMAL) return kMqOk;
    amqp_destroy_connection(m_pConn);  // the broker closed the channel
    m_pConn = nullptr;
    m_strError = m_strQueue + " is not on " + broker->shownUrl;
    return kMqErrorQueueNotFound;
}

MqResult CBrokerQueueReader::Next(Message* message) {
    if (m_pConn == nullptr) return kMqErrorInvalidHandle;
    amqp_maybe_release_buffers(m_pConn);
    amqp_rpc_reply_t reply = amqp_basic_get(m_pConn, kChannel, Bytes(m_strQueue), 0);
    if (reply.reply_type != AMQP_RESPONSE_NORMAL) return Fail("get from " + m_strQueue + " failed");
    if (reply.reply.id == AMQP_BASIC_GET_EMPTY_METHOD) return kMqErrorIoTimeout;  // after the last one
    m_nLastTag = static_cast<amqp_basic_get_ok_t*>(reply.reply.decoded)->delivery_tag;
    amqp_message_t received;
    reply = amqp_read_message(m_pConn, kChannel, &received, 0);
    if (reply.reply_type != AMQP_RESPONSE_NORMAL) return Fail("reading a message of " + m_strQueue + " failed");
    const amqp_basic_properties_t& props = received.properties;
    *message = Message();
    message->strBody = Text(received.body);
    if (props._flags & AMQP_BASIC_MESSAGE_ID_FLAG) message->strId = Text(props.message_id);
    std::string first16;
    int64_t arrival = 0;
    CMqForwarder::SplitMessageId(message->strId, &first16, &arrival);
    message->nArrival = static_cast<uint64_t>(arrival);
    message->nPriority = (props._flags & AMQP_BASIC_PRIORITY_FLAG) ? props.priority : 0;
    message->strLabel = HeaderText(props, "label");
    const amqp_field_value_t* app = Header(props, "app_specific");
    if (app != nullptr && app->kind == AMQP_FIELD_KIND_I64) message->nAppSpecific = static_cast<uint32_t>(app->value.i64);
    const std::string delivery = HeaderText(props, "delivery");
    message->nDelivery = delivery == "recoverable" ? MQMSG_DELIVERY_RECOVERABLE
                         : delivery == "express"   ? MQMSG_DELIVERY_EXPRESS
                                                   : 0xFF;
    amqp_destroy_message(&received);
    return kMqOk;
}

void CBrokerQueueReader::Matched() {
    if (m_pConn != nullptr) amqp_basic_ack(m_pConn, kChannel, m_nLastTag, 0);
}

MqResult CBrokerQueueReader::Purge() {
    if (m_pConn == nullptr) return kMqErrorInvalidHandle;
    amqp_queue_purge(m_pConn, kChannel, Bytes(m_strQueue));
    return amqp_get_rpc_reply(m_pConn).reply_type == AMQP_RESPONSE_NORMAL ? kMqOk : Fail("purge " + m_strQueue + " failed");
}

}  // namespace keelway::host
