#pragma once
#include <map>
#include <string>
#include <vector>

namespace keelway::mq {

// One node of a broker: one amqp:// or amqps:// URL of the map.
struct MqBrokerNode {
    std::string url;         // as written in the map (credentials and query included)
    std::string shownUrl;    // the URL without its password, for listings and logs
    std::string host;
    int port = 5672;
    std::string user = "guest";
    std::string password = "guest";
    std::string vhost = "/";
    // amqps://: TLS, the peer's certificate and host name always verified, against the system's
    // CAs or caCertFile; certFile and keyFile: the client's own certificate (both or neither).
    bool tls = false;
    std::string caCertFile;
    std::string certFile;
    std::string keyFile;
};

// One broker of the map: where the queues of a machine are served, by one node or by the nodes
// of one cluster (tried in the order written).
struct MqBroker {
    std::vector<MqBrokerNode> nodes;  // never empty in an entry of the map
    std::string shownUrl;    // the nodes' URLs without their passwords, separated by blanks
    bool quorum = false;     // ?queue-type=quorum: the broker's replicated queues
};

// Which broker serves which machine: one entry a line, "<machine> <URL> [<URL>...]" (the nodes
// of one cluster), '#' starts a comment, "*" for every machine without a line of its own. A
// machine named on two lines is refused with both line numbers. Machines compare as the queue
// manager names outgoing queues (host names in any letter case, addresses in canonical form).
// A map that holds a password, or names a client key, and that the group or others may read is
// refused; so is a client key file that they may read.
class CMqBrokerMap {
public:
    static constexpr const char* kFileName = "brokers.conf";
    static constexpr const char* kFileVariable = "KEELWAY_MQ_BROKERS";

    // The map file of a store root: $KEELWAY_MQ_BROKERS when set and not empty, else
    // <root>/brokers.conf.
    static std::string PathFor(const std::string& storeRoot);

    // Reads the map. A missing file is an empty map. false with one line in *error (naming the
    // file, and its mode when it is refused for its rights) when the map cannot be used; the
    // map is then empty.
    bool Load(const std::string& path, std::string* error);

    // The broker of a machine (its own line, else "*"); null when none serves it.
    const MqBroker* Find(const std::string& machine) const;
    bool Empty() const { return m_brokers.empty() && !m_bHasDefault; }

    // Splits one amqp:// or amqps:// URL into a broker of one node. false with a reason when
    // it is not one.
    static bool ParseUrl(const std::string& url, MqBroker* broker, std::string* error);
    static bool ParseNode(const std::string& url, MqBrokerNode* node, bool* quorum, std::string* error);

private:
    std::map<std::string, MqBroker> m_brokers;  // by machine key
    MqBroker m_default;
    bool m_bHasDefault = false;
};

}  // namespace keelway::mq
