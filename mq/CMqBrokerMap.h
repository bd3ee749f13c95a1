#pragma once
#include <map>
#include <string>

namespace keelway::mq {

// One broker of the map: where the queues of a machine are served.
struct MqBroker {
    std::string url;         // as written in the map (credentials and query included)
    std::string shownUrl;    // the URL without its password, for listings and logs
    std::string host;
    int port = 5672;
    std::string user = "guest";
    std::string password = "guest";
    std::string vhost = "/";
    bool quorum = false;     // ?queue-type=quorum: the broker's replicated queues
};

// Which broker serves which machine: one entry a line, "<machine> <amqp URL>", '#' starts a
// comment, "*" for every machine without a line of its own. Machines compare as the queue
// manager names outgoing queues (host names in any letter case, addresses in canonical form).
// A map that holds a password and that the group or others may read is refused.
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

    // Splits an amqp:// URL. false with a reason when it is not one.
    static bool ParseUrl(const std::string& url, MqBroker* broker, std::string* error);

private:
    std::map<std::string, MqBroker> m_brokers;  // by machine key
    MqBroker m_default;
    bool m_bHasDefault = false;
};

}  // namespace keelway::mq
