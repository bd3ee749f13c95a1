/*
 * Turns the broker map's text into a lookup from machine key to broker. Load reads the map line by
 * line, hands each URL to ParseNode and joins the nodes of a line into one MqBroker; Find then
 * looks a machine up under the key that Load stored it by. ParseUrl wraps the same ParseNode for a
 * single URL given outside a map. A load that fails leaves no entries behind, so a half-read map
 * never routes a message.
 */
#include "mq/remote/CMqBrokerMap.h"

#include <amqp.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <vector>

#include "mq/CMqName.h"
#include "platform/Environment.h"
#include "platform/PrivateFiles.h"

namespace keelway::mq {

namespace {

std::string ModeText(int mode) {
    // The mask leaves at most four octal digits, so the text fits the buffer: 0640 gives "0640".
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", mode & 07777);
    return text;
}

// Percent-escapes of a URL parameter's value ("%2F" is "/").
std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An incomplete or non-hex escape such as "%2" or "%zz" is copied unchanged; the two digit
        // checks also keep std::stoi from throwing.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string CMqBrokerMap::PathFor(const std::string& storeRoot) {
    std::string path;
    if (platform::Environment::Get(kFileVariable, &path) && !path.empty()) return path;
    return storeRoot + "/" + kFileName;
}

bool CMqBrokerMap::ParseNode(const std::string& url, MqBrokerNode* node, bool* quorum, std::string* error) {
    // amqp_parse_url is given only the part before '?'; the query holds parameters that are
    // interpreted below.
    std::string base = url;
    std::string query;
    size_t mark = base.find('?');
    if (mark != std::string::npos) {
        query = base.substr(mark + 1);
        base.resize(mark);
    }
    const bool tls = base.compare(0, 8, "amqps://") == 0;
    if (!tls && base.compare(0, 7, "amqp://") != 0) {
        *error = "not an amqp:// or amqps:// URL";
        return false;
    }
    // amqp_parse_url writes into its input and leaves info pointing into it, so it gets a mutable
    // copy, and the fields are copied into strings while buffer still lives.
    std::vector<char> buffer(base.begin(), base.end());
    buffer.push_back('\0');
    amqp_connection_info info;
    amqp_default_connection_info(&info);
    if (amqp_parse_url(buffer.data(), &info) != AMQP_STATUS_OK || (info.ssl != 0) != tls) {
        *error = "not an amqp:// or amqps:// URL";
        return false;
    }
    if (info.vhost[0] == '\0') {
        // "amqp://host:5672/" names the vhost "", which RabbitMQ does not have.
        *error = "the URL names the empty vhost (nothing after the '/' of its path): for the default vhost / write "
                 "it without a path (amqp://host:5672) or as %2F (amqp://host:5672/%2F)";
        return false;
    }
    *node = MqBrokerNode();
    node->url = url;
    node->host = info.host;
    // Without a port in the URL this is the library's default for the scheme: 5672 for amqp, 5671
    // for amqps.
    node->port = info.port;
    node->user = info.user;
    node->password = info.password;
    node->vhost = info.vhost;
    node->tls = tls;
    *quorum = false;
    std::istringstream parameters(query);
    for (std::string parameter; std::getline(parameters, parameter, '&');) {
        if (parameter.empty()) continue;
        const size_t equals = parameter.find('=');
        const std::string key = parameter.substr(0, equals);
        // A parameter without '=' gets an empty value, so a bare "cacertfile" is refused below as
        // naming no file.
        const std::string value = equals == std::string::npos ? std::string() : Unescape(parameter.substr(equals + 1));
        if (parameter == "queue-type=quorum") {
            *quorum = true;
        } else if (parameter == "queue-type=classic") {
        } else if (key == "cacertfile" || key == "certfile" || key == "keyfile") {
            if (!tls) {
                *error = "\"" + key + "\" needs an amqps:// URL";
                return false;
            }
            if (value.empty()) {
                *error = "\"" + key + "\" names no file";
                return false;
            }
            (key == "cacertfile" ? node->caCertFile : key == "certfile" ? node->certFile : node->keyFile) = value;
        } else {
            *error = "unknown URL parameter \"" + parameter + "\"";
            return false;
        }
    }
    // True when exactly one of the two is given.
    if (node->certFile.empty() != node->keyFile.empty()) {
        *error = "a client certificate needs both \"certfile\" and \"keyfile\"";
        return false;
    }
    // The password is cut out of the shown URL: "amqp://user@host...".
    node->shownUrl = url;
    const size_t authority = url.find("://") + 3;
    size_t end = url.find_first_of("/?", authority);
    // Searching backwards from the end of the authority ignores an '@' in the path or query, such
    // as one in a file name.
    size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= authority) {
        size_t colon = url.find(':', authority);
        // A colon after the '@' belongs to the port, so a URL with only a user name stays whole.
        if (colon != std::string::npos && colon < at) node->shownUrl = url.substr(0, colon) + url.substr(at);
    }
    return true;
}

bool CMqBrokerMap::ParseUrl(const std::string& url, MqBroker* broker, std::string* error) {
    MqBrokerNode node;
    bool quorum = false;
    // On failure broker is left as it was.
    if (!ParseNode(url, &node, &quorum, error)) return false;
    broker->nodes.assign(1, node);
    broker->shownUrl = node.shownUrl;
    broker->quorum = quorum;
    return true;
}

bool CMqBrokerMap::Load(const std::string& path, std::string* error) {
    m_brokers.clear();
    // m_default may keep an earlier entry, but Find ignores it while this flag is false.
    m_bHasDefault = false;
    std::string text;
    if (!platform::PrivateFiles::IsFile(path)) return true;
    if (!platform::PrivateFiles::ReadWholeFile(path, &text)) {
        *error = "broker map " + path + ": cannot be read";
        return false;
    }
    // Returns false so that callers can return it directly, after dropping the entries read so
    // far.
    auto refuse = [&](const std::string& reason) {
        *error = "broker map " + path + ": " + reason;
        m_brokers.clear();
        m_bHasDefault = false;
        return false;
    };
    bool password = false;
    std::map<std::string, int> lineOf;  // machine key -> the line that named it
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        size_t comment = line.find('#');
        // The cut is made wherever '#' stands, even inside a URL, so a literal one there has to be
        // written as %23.
        if (comment != std::string::npos) line.resize(comment);
        std::istringstream words(line);
        std::string machine;
        if (!(words >> machine)) continue;
        MqBroker broker;
        for (std::string url; words >> url;) {
            MqBrokerNode node;
            bool quorum = false;
            std::string reason;
            if (!ParseNode(url, &node, &quorum, &reason)) return refuse(where + reason);
            // The first URL of the line sets the queue type and each later one must match it,
            // since queues are declared per broker and not per node.
            if (!broker.nodes.empty() && quorum != broker.quorum) {
                return refuse(where + "the nodes of one cluster differ in \"queue-type\"");
            }
            broker.quorum = quorum;
            // The two differ only when ParseNode cut a password out.
            if (node.shownUrl != node.url) password = true;
            if (!node.keyFile.empty()) {
                const int mode = platform::PrivateFiles::Permissions(node.keyFile);
                if (mode < 0) return refuse(where + "the key file " + node.keyFile + " cannot be read");
                // Any group or other bit refuses the key: 0640 & 077 is 040, while 0600 & 077 is
                // 0.
                if ((mode & 077) != 0) {
                    return refuse(where + "the key file " + node.keyFile + " may be read by group or others (mode " +
                                  ModeText(mode) + "); allow only its owner (chmod 600)");
                }
            }
            broker.shownUrl += (broker.shownUrl.empty() ? "" : " ") + node.shownUrl;
            broker.nodes.push_back(node);
        }
        if (broker.nodes.empty()) return refuse(where + "expected \"<machine> <amqp URL> [<amqp URL>...]\"");
        // "*" is no host name and stays as it is; other names are normalised, so two spellings of
        // one machine count as duplicates.
        const std::string key = machine == "*" ? machine : CMqName::MachineKey(machine);
        // emplace keeps an existing entry, so on a duplicate first.first still holds the earlier
        // line number for the message.
        auto first = lineOf.emplace(key, number);
        if (!first.second) {
            return refuse("lines " + std::to_string(first.first->second) + " and " + std::to_string(number) +
                          " both name the machine " + machine +
                          " (the nodes of one cluster go on one line, separated by blanks)");
        }
        if (machine == "*") {
            m_default = broker;
            m_bHasDefault = true;
        } else {
            m_brokers[key] = broker;
        }
    }
    // Checked last because only a full read tells whether some URL holds a password.
    const int mode = platform::PrivateFiles::Permissions(path);
    if (password && (mode < 0 || (mode & 077) != 0)) {
        // Called only to empty the map; its message is replaced by the next statement.
        refuse(std::string());
        *error = "broker map " + path + " holds a password and may be read by group or others (mode " +
                 ModeText(mode < 0 ? 0 : mode) + "); allow only its owner (chmod 600)";
        return false;
    }
    return true;
}

// The pointer refers into this object, so it must not be used after the next Load or after the map
// is gone.
const MqBroker* CMqBrokerMap::Find(const std::string& machine) const {
    auto it = m_brokers.find(CMqName::MachineKey(machine));
    if (it != m_brokers.end()) return &it->second;
    return m_bHasDefault ? &m_default : nullptr;
}

}  // namespace keelway::mq
