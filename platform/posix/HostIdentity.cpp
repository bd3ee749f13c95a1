#include "platform/HostIdentity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace keelway::platform {

std::string HostIdentity::HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) return std::string();
    return std::string(name);
}

std::vector<std::string> HostIdentity::InterfaceAddresses() {
    std::vector<std::string> addresses;
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) addresses.emplace_back(text);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(entry->ifa_addr);
            if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text)) != nullptr) addresses.emplace_back(text);
        }
    }
    ::freeifaddrs(list);
    return addresses;
}

bool HostIdentity::ParseAddress(const std::string& text, std::string* normalized, bool* loopback) {
    std::string body = text;
    if (body.size() >= 2 && body.front() == '[' && body.back() == ']') body = body.substr(1, body.size() - 2);
    if (body.empty() || body.size() >= INET6_ADDRSTRLEN) return false;
    char out[INET6_ADDRSTRLEN] = {};
    struct in_addr v4{};
    if (::inet_pton(AF_INET, body.c_str(), &v4) == 1) {
        ::inet_ntop(AF_INET, &v4, out, sizeof(out));
        if (normalized != nullptr) *normalized = out;
        if (loopback != nullptr) *loopback = (ntohl(v4.s_addr) >> 24) == 127;
        return true;
    }
    struct in6_addr v6{};
    if (::inet_pton(AF_INET6, body.c_str(), &v6) == 1) {
        ::inet_ntop(AF_INET6, &v6, out, sizeof(out));
        if (normalized != nullptr) *normalized = out;
        if (loopback != nullptr) {
            bool isLoopback = IN6_IS_ADDR_LOOPBACK(&v6);
            if (IN6_IS_ADDR_V4MAPPED(&v6)) isLoopback = v6.s6_addr[12] == 127;
            *loopback = isLoopback;
        }
        return true;
    }
    return false;
}

}  // namespace keelway::platform
