/*
 * Talks AMQP 0-9-1 to a broker through librabbitmq, over one connection at a time to one of the
 * broker's nodes. Connect has to succeed first; after that queues are declared, messages published
 * and their confirms polled, or messages got one by one and then acknowledged, requeued or moved
 * to another queue. A failing broker call ends in Fail, which closes the whole connection, so the
 * caller has to connect again, and the next attempt starts at another node if there is one. Tags,
 * opened channels and the set of declared queues belong to one connection and are reset with it.
 * Get keeps the received message for MoveTaken until the next Get or Close.
 */
#include "mq/remote/CMqAmqpConnection.h"

#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <vector>

#include "mq/remote/CMqAmqpBytes.h"
#include "mq/remote/CMqAmqpQueueArgument.h"
#include "platform/Environment.h"

namespace keelway::mq {

namespace {

// Publishes, gets, acks and rejects share this channel. A delivery tag is valid only on the
// channel that delivered it, so Ack and Requeue must stay on the one Get uses.
constexpr amqp_channel_t kMessageChannel = 1;
// Declares, deletes and existence checks wait for a reply here, apart from the confirms that
// arrive on the message channel.
constexpr amqp_channel_t kDeclareChannel = 2;
// Confirms are numbered per channel, so a move's publish does not disturb the tags Publish counts
// in m_nNextTag. It also gives confirms to a connection opened without them.
constexpr amqp_channel_t kMoveChannel = 3;  // MoveTaken's publishes, in confirm mode
// Bounds the wait for each frame, not for the whole move.
constexpr uint32_t kMoveConfirmTimeoutMs = 10000;

amqp_bytes_t Bytes(const std::string& text) { return CMqAmqpBytes::Of(text); }
std::string Text(amqp_bytes_t bytes) { return CMqAmqpBytes::Text(bytes); }

// Splits milliseconds into whole seconds and the rest in microseconds: 1500 gives 1 s and 500000
// us.
timeval Timeval(uint32_t ms) {
    timeval tv;
    tv.tv_sec = static_cast<long>(ms / 1000);
    tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
    return tv;
}

// The decoded close methods lie in memory owned by the connection, so the text must be made before
// Close destroys it. The returned string is a copy and outlives the connection.
std::string ReplyText(const amqp_rpc_reply_t& reply) {
    switch (reply.reply_type) {
        case AMQP_RESPONSE_NORMAL: return "ok";
        case AMQP_RESPONSE_NONE: return "no reply";
        case AMQP_RESPONSE_LIBRARY_EXCEPTION: return amqp_error_string2(reply.library_error);
        case AMQP_RESPONSE_SERVER_EXCEPTION:
            if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
                auto* close = static_cast<amqp_connection_close_t*>(reply.reply.decoded);
                return "connection closed by the broker: " + std::to_string(close->reply_code) + " " + Text(close->reply_text);
            }
            if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
                auto* close = static_cast<amqp_channel_close_t*>(reply.reply.decoded);
                return "channel closed by the broker: " + std::to_string(close->reply_code) + " " + Text(close->reply_text);
            }
            return "broker error";
    }
    return "unknown reply";
}

// The entry only points at key and value: both must stay alive and unchanged until the publish
// call has returned, so no temporary may be passed as value.
void AddHeader(std::vector<amqp_table_entry_t>& entries, const char* key, const std::string& value) {
    amqp_table_entry_t entry;
    entry.key = amqp_cstring_bytes(key);
    entry.value.kind = AMQP_FIELD_KIND_UTF8;
    entry.value.value.bytes = Bytes(value);
    entries.push_back(entry);
}

// A header of a received message: texts of either string kind, integers of any width.
bool FindHeader(const amqp_table_t& table, const char* key, amqp_field_value_t* value) {
    const std::string wanted(key);
    // With a repeated key the first entry wins.
    for (int i = 0; i < table.num_entries; ++i) {
        if (Text(table.entries[i].key) == wanted) {
            *value = table.entries[i].value;
            return true;
        }
    }
    return false;
}

// A missing header, one of another type and an empty text all give an empty string; ContractFault
// uses FindHeader itself to tell them apart.
std::string HeaderText(const amqp_table_t& table, const char* key) {
    amqp_field_value_t value;
    if (!FindHeader(table, key, &value)) return std::string();
    if (value.kind == AMQP_FIELD_KIND_UTF8 || value.kind == AMQP_FIELD_KIND_BYTES) return Text(value.value.bytes);
    return std::string();
}

// Gives 0 both for a missing header and for one that is no integer. A U64 of 2^63 or more comes
// out negative, which is why ContractFault looks at that kind separately.
int64_t HeaderNumber(const amqp_table_t& table, const char* key) {
    amqp_field_value_t value;
    if (!FindHeader(table, key, &value)) return 0;
    switch (value.kind) {
        case AMQP_FIELD_KIND_I8: return value.value.i8;
        case AMQP_FIELD_KIND_U8: return value.value.u8;
        case AMQP_FIELD_KIND_I16: return value.value.i16;
        case AMQP_FIELD_KIND_U16: return value.value.u16;
        case AMQP_FIELD_KIND_I32: return value.value.i32;
        case AMQP_FIELD_KIND_U32: return value.value.u32;
        case AMQP_FIELD_KIND_I64: return value.value.i64;
        case AMQP_FIELD_KIND_U64: return static_cast<int64_t>(value.value.u64);
        default: return 0;
    }
}

// Must list the same kinds as HeaderNumber: a kind accepted only here would pass the check and
// then be read as 0.
bool IsInteger(char kind) {
    switch (kind) {
        case AMQP_FIELD_KIND_I8: case AMQP_FIELD_KIND_U8: case AMQP_FIELD_KIND_I16: case AMQP_FIELD_KIND_U16:
        case AMQP_FIELD_KIND_I32: case AMQP_FIELD_KIND_U32: case AMQP_FIELD_KIND_I64: case AMQP_FIELD_KIND_U64:
            return true;
        default:
            return false;
    }
}

// A field kind is a single character in AMQP, so a boolean, for example, shows as field type 't'.
std::string KindText(char kind) { return std::string("field type '") + kind + "'"; }

// What keeps a message from being taken as the wire contract has it; empty when nothing does.
// Nothing is made up or cut to fit: a receiver must not hand over a value that was not sent.
std::string ContractFault(const amqp_basic_properties_t& props) {
    // Each property's flag is tested before its value is used, since a field without its flag was
    // not sent. The first fault found is the one reported.
    if (!(props._flags & AMQP_BASIC_MESSAGE_ID_FLAG)) return "property message_id is missing";
    const std::string id = Text(props.message_id);
    // 40 hex digits spell the 20 bytes of kMqMessageIdBytes; upper and lower case both pass.
    if (id.size() != 40 || id.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return "property message_id is not 40 hex digits";
    }
    if (!(props._flags & AMQP_BASIC_PRIORITY_FLAG)) return "property priority is missing";
    // Looks at the priority as sent: Get hands over a 9 as 7, but the fault still names the 9.
    if (props.priority > 7) return "property priority is " + std::to_string(props.priority) + ", above 7";
    if (!(props._flags & AMQP_BASIC_TIMESTAMP_FLAG)) return "property timestamp is missing";
    if (!(props._flags & AMQP_BASIC_HEADERS_FLAG)) return "the headers are missing";
    amqp_field_value_t value;
    // Presence and type are checked apart from content, so an empty label passes while a missing
    // one does not.
    for (const char* text : {"label", "delivery"}) {
        if (!FindHeader(props.headers, text, &value)) return std::string("header ") + text + " is missing";
        if (value.kind != AMQP_FIELD_KIND_UTF8 && value.kind != AMQP_FIELD_KIND_BYTES) {
            return std::string("header ") + text + " is not a text but of " + KindText(value.kind);
        }
    }
    const std::string delivery = HeaderText(props.headers, "delivery");
    if (delivery != "express" && delivery != "recoverable") {
        return "header delivery is neither express nor recoverable";
    }
    if (!FindHeader(props.headers, "app_specific", &value)) return "header app_specific is missing";
    if (!IsInteger(value.kind)) return "header app_specific is not an integer but of " + KindText(value.kind);
    const int64_t number = HeaderNumber(props.headers, "app_specific");
    // A U64 is compared in its own unsigned type, before any wrap to a negative number. 4294967295
    // passes; 4294967296 and -1 are refused.
    if (value.kind == AMQP_FIELD_KIND_U64 ? value.value.u64 > 0xFFFFFFFFull : (number < 0 || number > 0xFFFFFFFFll)) {
        return "header app_specific is out of the 32-bit range";
    }
    return std::string();
}

}  // namespace

// The message last got, with all its properties as delivered. MoveTaken republishes from it, so
// headers for which MqWireMessage has no field survive a move.
struct CMqAmqpConnection::Taken {
    amqp_message_t message;
};

CMqAmqpConnection::~CMqAmqpConnection() { Close(); }

// Frees only the local copy. For the broker the message stays unacknowledged until Ack, Requeue or
// the end of the connection.
void CMqAmqpConnection::ReleaseTaken() {
    if (m_pTaken == nullptr) return;
    amqp_destroy_message(&m_pTaken->message);
    delete m_pTaken;
    m_pTaken = nullptr;
}

// Returns false so that callers can fail in one statement. The text is complete before Close runs,
// because it may have been built from reply data that Close frees. error may be null.
bool CMqAmqpConnection::Fail(const std::string& what, std::string* error) {
    if (error != nullptr) *error = what;
    Close();
    return false;
}

// Reads the outcome of the last synchronous call on the connection, so it has to follow that call
// directly. Even an error that closes just one channel gives up the whole connection.
bool CMqAmqpConnection::Check(const char* what, std::string* error) {
    amqp_rpc_reply_t reply = amqp_get_rpc_reply(m_pConn);
    if (reply.reply_type == AMQP_RESPONSE_NORMAL) return true;
    return Fail(std::string(what) + ": " + ReplyText(reply), error);
}

void CMqAmqpConnection::Close() {
    // With nothing open the node to try next stays as it is; only the end of a real connection
    // moves it on.
    if (m_pConn == nullptr) return;
    // Closed without the closing handshake: the broker may be gone, and a close must not wait
    // for it. Unconfirmed messages are resent on the next connection, which starts at the next
    // node: the one of a cluster that went away is tried last.
    ReleaseTaken();
    // Frees the socket too, which belongs to the connection.
    amqp_destroy_connection(m_pConn);
    m_pConn = nullptr;
    m_bMoveChannelOpen = false;
    // The next connection may reach another node or find a queue gone, so queues are declared anew
    // there.
    m_declared.clear();
    m_nNextTag = 1;
    // May equal the number of nodes; Connect takes it modulo the count. With three nodes, losing
    // node 2 gives 3, which becomes 0.
    m_nNextNode = m_nNode + 1;
}

// The number read is used as seconds, whatever the helper's name says. 0 is replaced by the
// default because a heartbeat of 0 turns heartbeats off in AMQP.
uint32_t CMqAmqpConnection::HeartbeatSeconds() {
    const uint32_t seconds = platform::Environment::GetMilliseconds(kHeartbeatVariable, kDefaultHeartbeatSeconds, 600);
    return seconds == 0 ? kDefaultHeartbeatSeconds : seconds;
}

bool CMqAmqpConnection::Connect(const MqBroker& broker, bool confirms, uint32_t timeoutMs, std::string* error) {
    Close();
    // Also keeps the modulo below from dividing by zero.
    if (broker.nodes.empty()) return Fail("no broker node", error);
    const size_t count = broker.nodes.size();
    // Kept in a local because a failing ConnectNode runs Close, which changes m_nNextNode. With
    // three nodes and a start at 1 the order is 1, 2, 0.
    const size_t first = m_nNextNode % count;
    std::string reasons;
    for (size_t i = 0; i < count; ++i) {
        const size_t index = (first + i) % count;
        std::string reason;
        // The time-out applies to each waiting step of each node, so a round over several dead
        // nodes takes a multiple of it.
        if (ConnectNode(broker.nodes[index], confirms, timeoutMs, &reason)) {
            m_nNode = index;
            m_nNextNode = index;
            m_strNode = broker.nodes[index].shownUrl;
            return true;
        }
        // Reasons are joined with "; " and carry the node's URL only when there is more than one
        // node to tell apart.
        reasons += (reasons.empty() ? "" : "; ") + (count > 1 ? broker.nodes[index].shownUrl + ": " : "") + reason;
    }
    // Every node failed once; the next round starts where this one did.
    m_nNextNode = first;
    // ConnectNode has already closed the connection at this point, so Fail is not needed.
    if (error != nullptr) *error = reasons;
    return false;
}

namespace {

// The reason OpenSSL gives for the failure of this thread's last TLS call, and what the
// certificate check found; the thread's error queue is emptied.
std::string TlsReason(long verifyResult) {
    std::string reason;
    // Reads until the queue is empty, as leftover entries would turn up in the reason of a later,
    // unrelated failure.
    for (unsigned long code; (code = ERR_get_error()) != 0;) {
        char text[256];
        ERR_error_string_n(code, text, sizeof(text));
        reason = text;  // the last is the outermost
    }
    if (verifyResult != X509_V_OK) {
        reason += (reason.empty() ? "" : ": ") + std::string(X509_verify_cert_error_string(verifyResult));
    }
    return reason;
}

// Records what the certificate check of a connection found (the library keeps its own
// decision; this only remembers the first failure for the reason given).
int RememberVerify(int preverified, X509_STORE_CTX* store) {
    // Called by OpenSSL during the handshake. The result pointer is the one ConnectNode stored in
    // the context, and it is null once the connection is open.
    if (preverified == 0) {
        SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        long* result = ssl == nullptr ? nullptr : static_cast<long*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
        if (result != nullptr && *result == X509_V_OK) *result = X509_STORE_CTX_get_error(store);
    }
    // Passing the library's verdict through is essential: returning 1 here would accept a
    // certificate that failed its check.
    return preverified;
}

}  // namespace

// Takes one node from socket to opened channels. Each failure leaves through Fail, so no half-open
// connection stays in m_pConn.
bool CMqAmqpConnection::ConnectNode(const MqBrokerNode& node, bool confirms, uint32_t timeoutMs, std::string* error) {
    m_pConn = amqp_new_connection();
    if (m_pConn == nullptr) return Fail("out of memory", error);
    const std::string where = node.host + ":" + std::to_string(node.port);
    amqp_socket_t* socket = node.tls ? amqp_ssl_socket_new(m_pConn) : amqp_tcp_socket_new(m_pConn);
    if (socket == nullptr) return Fail("cannot make a socket", error);
    // The TLS context gets a pointer to this local, so it has to be detached before a successful
    // return.
    long verifyResult = X509_V_OK;
    if (node.tls) {
        // The peer's certificate chain and its host name are always checked.
        amqp_ssl_socket_set_verify_peer(socket, 1);
        amqp_ssl_socket_set_verify_hostname(socket, 1);
        auto* context = static_cast<SSL_CTX*>(amqp_ssl_socket_get_context(socket));
        // Drops errors left on this thread by earlier TLS work, so that TlsReason tells only about
        // this node.
        ERR_clear_error();
        // Without a CA file of its own the node is checked against the system's certificates; with
        // one, that file is loaded instead.
        if (node.caCertFile.empty()) {
            if (context == nullptr || SSL_CTX_set_default_verify_paths(context) != 1) {
                return Fail("TLS to " + where + ": the system's CA certificates cannot be loaded: " + TlsReason(X509_V_OK),
                            error);
            }
        } else if (amqp_ssl_socket_set_cacert(socket, node.caCertFile.c_str()) != AMQP_STATUS_OK) {
            return Fail("TLS to " + where + ": the CA file " + node.caCertFile + " cannot be used: " + TlsReason(X509_V_OK),
                        error);
        }
        // The client certificate is optional, and the key file is looked at only when a
        // certificate is given.
        if (!node.certFile.empty() &&
            amqp_ssl_socket_set_key(socket, node.certFile.c_str(), node.keyFile.c_str()) != AMQP_STATUS_OK) {
            return Fail("TLS to " + where + ": the client certificate " + node.certFile + " or its key cannot be used: " +
                            TlsReason(X509_V_OK),
                        error);
        }
        if (context != nullptr) {
            SSL_CTX_set_app_data(context, &verifyResult);
            // SSL_VERIFY_PEER makes the handshake itself fail on a bad certificate; the callback
            // adds the cause for the error text.
            SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &RememberVerify);
        }
    }
    timeval timeout = Timeval(timeoutMs);
    // Loading certificates can leave entries in the queue, which would otherwise be given as the
    // reason for a failed handshake.
    ERR_clear_error();
    // Covers the TCP connect and, for TLS, the handshake, within the given time.
    int status = amqp_socket_open_noblock(socket, node.host.c_str(), node.port, &timeout);
    if (status != AMQP_STATUS_OK) {
        std::string reason = amqp_error_string2(status);
        if (node.tls) {
            const std::string tls = TlsReason(verifyResult);
            if (!tls.empty()) reason += ": " + tls;
        }
        return Fail("connect to " + where + ": " + reason, error);
    }
    if (node.tls) {
        auto* context = static_cast<SSL_CTX*>(amqp_ssl_socket_get_context(socket));
        if (context != nullptr) SSL_CTX_set_app_data(context, nullptr);  // verifyResult ends here
    }
    // Every later call that waits for the broker gives up after the same time.
    amqp_set_handshake_timeout(m_pConn, &timeout);
    amqp_set_rpc_timeout(m_pConn, &timeout);
    // librabbitmq sends heartbeats only from inside its own calls, so the interval has to suit how
    // often the owner calls in. A connection with confirms is expected to be polled; the other
    // kind may sit idle.
    const int heartbeat = static_cast<int>(confirms ? HeartbeatSeconds() : kIdleHeartbeatSeconds);
    // The 0 sets no channel limit of our own, and 131072 is the largest frame in bytes; a bigger
    // body travels in several frames.
    amqp_rpc_reply_t reply = amqp_login(m_pConn, node.vhost.c_str(), 0, 131072, heartbeat, AMQP_SASL_METHOD_PLAIN,
                                        node.user.c_str(), node.password.c_str());
    if (reply.reply_type != AMQP_RESPONSE_NORMAL) {
        std::string reason = ReplyText(reply);
        // The broker tells of an unknown vhost only in its reply text, so the hint hangs on these
        // words.
        if (reason.find("vhost") != std::string::npos && reason.find("not found") != std::string::npos) {
            reason += " (the vhost is the URL's path: amqp://host:5672 or amqp://host:5672/%2F for the default /)";
        }
        return Fail("login to " + where + ": " + reason, error);
    }
    // The move channel is not opened here but by the first MoveTaken.
    for (amqp_channel_t channel : {kMessageChannel, kDeclareChannel}) {
        amqp_channel_open(m_pConn, channel);
        if (!Check("channel open", error)) return false;
    }
    if (confirms) {
        // From here the broker numbers the publishes on this channel from 1, and m_nNextTag counts
        // along with it.
        amqp_confirm_select(m_pConn, kMessageChannel);
        if (!Check("confirm.select", error)) return false;
    }
    m_nNextTag = 1;
    return true;
}

// Asks the broker once per queue and connection. The set holds names only, so a second call with
// another quorum value returns true without asking.
bool CMqAmqpConnection::Declare(const std::string& queue, bool quorum, std::string* error) {
    if (m_pConn == nullptr) return Fail("not connected", error);
    if (m_declared.count(queue) != 0) return true;
    amqp_table_entry_t argument = CMqAmqpQueueArgument::Of(quorum);
    amqp_table_t arguments{1, &argument};
    // The flags say not passive, durable, not exclusive and not auto-deleted, so the queue
    // outlasts this connection. A queue that exists with other settings is refused by the broker,
    // which costs the connection.
    amqp_queue_declare(m_pConn, kDeclareChannel, Bytes(queue), 0, 1, 0, 0, arguments);
    if (!Check(("declare " + queue).c_str(), error)) return false;
    m_declared.insert(queue);
    return true;
}

bool CMqAmqpConnection::DeleteQueue(const std::string& queue, std::string* error) {
    if (m_pConn == nullptr) return Fail("not connected", error);
    // The two zeros set neither if-unused nor if-empty: the queue goes even when it still holds
    // messages.
    amqp_queue_delete(m_pConn, kDeclareChannel, Bytes(queue), 0, 0);
    if (!Check(("delete " + queue).c_str(), error)) return false;
    // Forgotten here so that a later Declare creates the queue again instead of relying on the
    // set.
    m_declared.erase(queue);
    return true;
}

bool CMqAmqpConnection::Publish(const std::string& queue, const MqWireMessage& message, uint64_t* tag,
                                std::string* error) {
    if (m_pConn == nullptr) return Fail("not connected", error);
    // A named local, because the header entry points into it until the publish is done.
    const std::string delivery = message.recoverable ? "recoverable" : "express";
    std::vector<amqp_table_entry_t> headers;
    AddHeader(headers, "label", message.label);
    amqp_table_entry_t app;
    app.key = amqp_cstring_bytes("app_specific");
    // Sent as a signed 64-bit integer, which holds the whole unsigned 32-bit range without a sign
    // change.
    app.value.kind = AMQP_FIELD_KIND_I64;
    app.value.value.i64 = message.appSpecific;
    headers.push_back(app);
    AddHeader(headers, "delivery", delivery);
    AddHeader(headers, "source", message.source);
    AddHeader(headers, "destination", message.destination);
    amqp_basic_properties_t props{};
    props._flags = AMQP_BASIC_MESSAGE_ID_FLAG | AMQP_BASIC_PRIORITY_FLAG | AMQP_BASIC_DELIVERY_MODE_FLAG |
                   AMQP_BASIC_TIMESTAMP_FLAG | AMQP_BASIC_HEADERS_FLAG;
    props.message_id = Bytes(message.messageId);
    props.priority = message.priority;
    // Applies to express messages as well; only the delivery header carries the difference to the
    // receiver.
    props.delivery_mode = 2;  // persistent
    props.timestamp = static_cast<uint64_t>(message.timestamp);
    // Taken after the last push_back, since a growing vector moves its entries.
    props.headers.num_entries = static_cast<int>(headers.size());
    props.headers.entries = headers.data();
    // Declared outside the branch because props points into it until the publish below. AMQP
    // carries the expiration as decimal text in milliseconds, so 1500 becomes "1500"; a negative
    // value sends none.
    std::string expiration;
    if (message.expirationMs >= 0) {
        expiration = std::to_string(message.expirationMs);
        props._flags |= AMQP_BASIC_EXPIRATION_FLAG;
        props.expiration = Bytes(expiration);
    }
    // Goes to the default exchange with the queue's name as routing key, not mandatory: the broker
    // drops a message for an unknown queue without an error, so Declare has to come first.
    int status = amqp_basic_publish(m_pConn, kMessageChannel, amqp_empty_bytes, Bytes(queue), 0, 0, &props,
                                    Bytes(message.body));
    if (status != AMQP_STATUS_OK) return Fail(std::string("publish: ") + amqp_error_string2(status), error);
    // Success means only that the message was written to the socket. The tag is what PollConfirms
    // later reports, if the connection was opened with confirms.
    if (tag != nullptr) *tag = m_nNextTag;
    ++m_nNextTag;
    return true;
}

// True means that the connection still works, not that anything was confirmed. The handler runs
// inside the loop, so it must not close this connection.
bool CMqAmqpConnection::PollConfirms(uint32_t timeoutMs, const ConfirmHandler& handler, std::string* error) {
    if (m_pConn == nullptr) return Fail("not connected", error);
    timeval wait = Timeval(timeoutMs);
    for (;;) {
        amqp_frame_t frame;
        // Lets librabbitmq reuse the memory of frames already handled; nothing decoded in an
        // earlier turn may be used after this.
        amqp_maybe_release_buffers(m_pConn);
        int status = amqp_simple_wait_frame_noblock(m_pConn, &frame, &wait);
        if (status == AMQP_STATUS_TIMEOUT) return true;
        if (status != AMQP_STATUS_OK) return Fail(std::string("waiting for confirms: ") + amqp_error_string2(status), error);
        // Only the first frame waits; the rest of a burst is read without waiting.
        wait = Timeval(0);
        if (frame.frame_type != AMQP_FRAME_METHOD) continue;
        switch (frame.payload.method.id) {
            case AMQP_BASIC_ACK_METHOD: {
                auto* ack = static_cast<amqp_basic_ack_t*>(frame.payload.method.decoded);
                // With multiple set, one answer covers all open tags up to and including this one:
                // 7 with multiple settles 5, 6 and 7 if those are open.
                handler(ack->delivery_tag, ack->multiple != 0, true);
                break;
            }
            case AMQP_BASIC_NACK_METHOD: {
                auto* nack = static_cast<amqp_basic_nack_t*>(frame.payload.method.decoded);
                // A nack means the broker did not take responsibility for the message, so it must
                // not be counted as delivered.
                handler(nack->delivery_tag, nack->multiple != 0, false);
                break;
            }
            case AMQP_CHANNEL_CLOSE_METHOD: {
                auto* close = static_cast<amqp_channel_close_t*>(frame.payload.method.decoded);
                return Fail("channel closed by the broker: " + std::to_string(close->reply_code) + " " +
                                Text(close->reply_text), error);
            }
            case AMQP_CONNECTION_CLOSE_METHOD: {
                auto* close = static_cast<amqp_connection_close_t*>(frame.payload.method.decoded);
                return Fail("connection closed by the broker: " + std::to_string(close->reply_code) + " " +
                                Text(close->reply_text), error);
            }
            default:
                break;
        }
    }
}

// Returns 1 with a message, 0 when the queue is empty and -1 on a failure, after which the
// connection is closed. On 0 neither message nor tag is written.
int CMqAmqpConnection::Get(const std::string& queue, MqWireMessage* message, uint64_t* tag, std::string* error) {
    if (m_pConn == nullptr) {
        Fail("not connected", error);
        return -1;
    }
    // From here on the previous message can no longer be moved, though its tag can still be
    // acknowledged or requeued.
    ReleaseTaken();
    amqp_maybe_release_buffers(m_pConn);
    // The 0 asks for explicit acknowledgement: the broker keeps the message and puts it back if
    // the connection ends before Ack.
    amqp_rpc_reply_t reply = amqp_basic_get(m_pConn, kMessageChannel, Bytes(queue), 0);
    if (reply.reply_type != AMQP_RESPONSE_NORMAL) {
        Fail("get from " + queue + ": " + ReplyText(reply), error);
        return -1;
    }
    if (reply.reply.id == AMQP_BASIC_GET_EMPTY_METHOD) return 0;
    // The tag comes with this first frame; the header and body follow on the same channel and have
    // to be read before anything else is asked there.
    auto* ok = static_cast<amqp_basic_get_ok_t*>(reply.reply.decoded);
    *tag = ok->delivery_tag;
    m_pTaken = new Taken();
    amqp_message_t& received = m_pTaken->message;
    reply = amqp_read_message(m_pConn, kMessageChannel, &received, 0);
    if (reply.reply_type != AMQP_RESPONSE_NORMAL) {
        delete m_pTaken;  // amqp_read_message has freed what it read
        m_pTaken = nullptr;
        Fail("get from " + queue + ": " + ReplyText(reply), error);
        return -1;
    }
    const amqp_basic_properties_t& props = received.properties;
    *message = MqWireMessage();
    message->body = Text(received.body);
    if (props._flags & AMQP_BASIC_MESSAGE_ID_FLAG) message->messageId = Text(props.message_id);
    if (props._flags & AMQP_BASIC_PRIORITY_FLAG) message->priority = props.priority > 7 ? 7 : props.priority;
    if (props._flags & AMQP_BASIC_TIMESTAMP_FLAG) message->timestamp = static_cast<int64_t>(props.timestamp);
    if (props._flags & AMQP_BASIC_HEADERS_FLAG) {
        message->label = HeaderText(props.headers, "label");
        // The cast cuts a number that does not fit, 4294967296 to 0 for instance; the fault set
        // below marks such a message.
        message->appSpecific = static_cast<uint32_t>(HeaderNumber(props.headers, "app_specific"));
        message->recoverable = HeaderText(props.headers, "delivery") == "recoverable";
        message->source = HeaderText(props.headers, "source");
        message->destination = HeaderText(props.headers, "destination");
    }
    // A message that breaks the contract is still returned with 1, so the caller must look at
    // fault before using the values.
    message->fault = ContractFault(props);
    return 1;
}

// The return value says whether the question was answered, and *exists holds the answer. A missing
// queue gives true with *exists false, yet the connection is closed and error is filled, so the
// caller has to connect again.
bool CMqAmqpConnection::Exists(const std::string& queue, bool* exists, std::string* error) {
    if (m_pConn == nullptr) return Fail("not connected", error);
    // The 1 makes the declare passive: it asks about the queue without creating it.
    amqp_queue_declare(m_pConn, kDeclareChannel, Bytes(queue), 1, 0, 0, 0, amqp_empty_table);
    amqp_rpc_reply_t reply = amqp_get_rpc_reply(m_pConn);
    *exists = reply.reply_type == AMQP_RESPONSE_NORMAL;
    if (*exists) return true;
    // 404 NOT_FOUND is the broker's answer for a queue that is not there (AMQP 0-9-1, queue.declare
    // with passive set); it closes the channel, and with it this connection goes.
    const bool notFound = reply.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION && reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD &&
                          static_cast<amqp_channel_close_t*>(reply.reply.decoded)->reply_code == AMQP_NOT_FOUND;
    // Has to come after the reply code was read, because the decoded reply is freed along with the
    // connection.
    Fail("declare " + queue + ": " + ReplyText(reply), error);
    return notFound;
}

// Publishes a copy, waits for its confirm and only then acknowledges the original. A failure in
// between can leave the message in both queues but does not lose it. tag must be the one the last
// Get gave; this is not checked.
bool CMqAmqpConnection::MoveTaken(uint64_t tag, const std::string& queue, bool quorum, const std::string& reason,
                                  std::string* error) {
    if (m_pConn == nullptr || m_pTaken == nullptr) return Fail("nothing taken to move", error);
    if (!Declare(queue, quorum, error)) return false;
    if (!m_bMoveChannelOpen) {
        amqp_channel_open(m_pConn, kMoveChannel);
        if (!Check("channel open", error)) return false;
        amqp_confirm_select(m_pConn, kMoveChannel);
        if (!Check("confirm.select", error)) return false;
        m_bMoveChannelOpen = true;
    }
    // A shallow copy: its texts and header entries still point into the taken message, which must
    // not be released before the publish. The other properties, an expiration included, go along
    // unchanged.
    amqp_basic_properties_t props = m_pTaken->message.properties;
    std::vector<amqp_table_entry_t> headers;
    if (props._flags & AMQP_BASIC_HEADERS_FLAG) {
        for (int i = 0; i < props.headers.num_entries; ++i) {
            // An earlier reason is left out, so a message moved twice carries only the latest one.
            if (Text(props.headers.entries[i].key) != "dead_letter_reason") headers.push_back(props.headers.entries[i]);
        }
    }
    AddHeader(headers, "dead_letter_reason", reason);
    // Needed for a message that came without headers, as the reason would not be sent otherwise.
    props._flags |= AMQP_BASIC_HEADERS_FLAG;
    props.headers.num_entries = static_cast<int>(headers.size());
    props.headers.entries = headers.data();
    int status = amqp_basic_publish(m_pConn, kMoveChannel, amqp_empty_bytes, Bytes(queue), 0, 0, &props,
                                    m_pTaken->message.body);
    if (status != AMQP_STATUS_OK) return Fail(std::string("publish: ") + amqp_error_string2(status), error);
    // The one confirm of this channel's publish (confirm mode, RabbitMQ's publisher confirms).
    for (;;) {
        amqp_frame_t frame;
        timeval wait = Timeval(kMoveConfirmTimeoutMs);
        status = amqp_simple_wait_frame_noblock(m_pConn, &frame, &wait);
        if (status != AMQP_STATUS_OK) {
            return Fail(std::string("waiting for the confirm of ") + queue + ": " + amqp_error_string2(status), error);
        }
        if (frame.frame_type != AMQP_FRAME_METHOD || frame.channel != kMoveChannel) continue;
        // The tag needs no comparison, since each move waits for its own confirm before the next
        // one can publish. Any other method on this channel, such as a nack or a channel close,
        // counts as a refusal.
        if (frame.payload.method.id == AMQP_BASIC_ACK_METHOD) break;
        return Fail("the broker did not take the message into " + queue, error);
    }
    return Ack(tag, error);
}

// Settles this one tag only (multiple is 0). The broker sends no answer to an ack, so true means
// it was sent, not that it was processed.
bool CMqAmqpConnection::Ack(uint64_t tag, std::string* error) {
    if (m_pConn == nullptr) return Fail("not connected", error);
    int status = amqp_basic_ack(m_pConn, kMessageChannel, tag, 0);
    if (status != AMQP_STATUS_OK) return Fail(std::string("ack: ") + amqp_error_string2(status), error);
    return true;
}

bool CMqAmqpConnection::Requeue(uint64_t tag, std::string* error) {
    if (m_pConn == nullptr) return Fail("not connected", error);
    // The 1 asks for the message to be put back in its queue; with 0 the broker would discard or
    // dead-letter it.
    int status = amqp_basic_reject(m_pConn, kMessageChannel, tag, 1);
    if (status != AMQP_STATUS_OK) return Fail(std::string("reject: ") + amqp_error_string2(status), error);
    return true;
}

}  // namespace keelway::mq
