#include "mq/CMqBrokerMap.h"

#include <amqp.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include "mq/CMqName.h"
#include "platform/Environment.h"
#include "platform/PrivateFiles.h"

namespace keelway::mq {

namespace {

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string ModeText(int mode) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", mode & 07777);
    return text;
}

}  // namespace

std::string CMqBrokerMap::PathFor(const std::string& storeRoot) {
    std::string path;
    if (platform::Environment::Get(kFileVariable, &path) && !path.empty()) return path;
    return storeRoot + "/" + kFileName;
}

bool CMqBrokerMap::ParseUrl(const std::string& url, MqBroker* broker, std::string* error) {
    std::string base = url;
    std::string query;
    size_t mark = base.find('?');
    if (mark != std::string::npos) {
        query = base.substr(mark + 1);
        base.resize(mark);
    }
    if (base.compare(0, 7, "amqp://") != 0) {
        *error = "not an amqp:// URL";
        return false;
    }
    std::vector<char> buffer(base.begin(), base.end());
    buffer.push_back('\0');
    amqp_connection_info info;
    amqp_default_connection_info(&info);
    if (amqp_parse_url(buffer.data(), &info) != AMQP_STATUS_OK || info.ssl) {
        *error = "not an amqp:// URL";
        return false;
    }
    broker->url = url;
    broker->host = info.host;
    broker->port = info.port;
    broker->user = info.user;
    broker->password = info.password;
    broker->vhost = info.vhost;
    broker->quorum = false;
    std::istringstream parameters(query);
    for (std::string parameter; std::getline(parameters, parameter, '&');) {
        if (parameter == "queue-type=quorum") {
            broker->quorum = true;
        } else if (parameter != "queue-type=classic" && !parameter.empty()) {
            *error = "unknown URL parameter \"" + parameter + "\"";
            return false;
        }
    }
    // The password is cut out of the shown URL: "amqp://user@host...".
    broker->shownUrl = url;
    size_t authority = 7;
    size_t end = url.find_first_of("/?", authority);
    size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= authority) {
        size_t colon = url.find(':', authority);
        if (colon != std::string::npos && colon < at) broker->shownUrl = url.substr(0, colon) + url.substr(at);
    }
    return true;
}

bool CMqBrokerMap::Load(const std::string& path, std::string* error) {
    m_brokers.clear();
    m_bHasDefault = false;
    std::string text;
    if (!platform::PrivateFiles::IsFile(path)) return true;
    if (!platform::PrivateFiles::ReadWholeFile(path, &text)) {
        *error = "broker map " + path + ": cannot be read";
        return false;
    }
    bool password = false;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        size_t comment = line.find('#');
        if (comment != std::string::npos) line.resize(comment);
        line = Trim(line);
        if (line.empty()) continue;
        size_t blank = line.find_first_of(" \t");
        std::string machine = line.substr(0, blank);
        std::string url = blank == std::string::npos ? std::string() : Trim(line.substr(blank));
        MqBroker broker;
        std::string reason;
        if (url.empty() || url.find_first_of(" \t") != std::string::npos || !ParseUrl(url, &broker, &reason)) {
            if (reason.empty()) reason = "expected \"<machine> <amqp URL>\"";
            *error = "broker map " + path + ": line " + std::to_string(number) + ": " + reason;
            m_brokers.clear();
            m_bHasDefault = false;
            return false;
        }
        if (broker.shownUrl != broker.url) password = true;
        if (machine == "*") {
            m_default = broker;
            m_bHasDefault = true;
        } else {
            m_brokers[CMqName::MachineKey(machine)] = broker;
        }
    }
    const int mode = platform::PrivateFiles::Permissions(path);
    if (password && (mode < 0 || (mode & 077) != 0)) {
        *error = "broker map " + path + " holds a password and may be read by group or others (mode " +
                 ModeText(mode < 0 ? 0 : mode) + "); allow only its owner (chmod 600)";
        m_brokers.clear();
        m_bHasDefault = false;
        return false;
    }
    return true;
}

const MqBroker* CMqBrokerMap::Find(const std::string& machine) const {
    auto it = m_brokers.find(CMqName::MachineKey(machine));
    if (it != m_brokers.end()) return &it->second;
    return m_bHasDefault ? &m_default : nullptr;
}

}  // namespace keelway::mq
