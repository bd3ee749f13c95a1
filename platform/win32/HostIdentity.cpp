#include "platform/HostIdentity.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <vector>

namespace keelway::platform {

std::string HostIdentity::HostName() {
    char name[256] = {};
    DWORD size = sizeof name;
    if (!::GetComputerNameExA(ComputerNameDnsHostname, name, &size)) return std::string();
    return std::string(name, size);
}

std::vector<std::string> HostIdentity::InterfaceAddresses() {
    std::vector<std::string> addresses;
    ULONG size = 16384;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = ::GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) return addresses;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        for (IP_ADAPTER_UNICAST_ADDRESS* entry = adapter->FirstUnicastAddress; entry != nullptr; entry = entry->Next) {
            const sockaddr* address = entry->Address.lpSockaddr;
            char text[INET6_ADDRSTRLEN] = {};
            if (address->sa_family == AF_INET) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(address);
                if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) addresses.emplace_back(text);
            } else if (address->sa_family == AF_INET6) {
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
                if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) != nullptr) addresses.emplace_back(text);
            }
        }
    }
    return addresses;
}

bool HostIdentity::ParseAddress(const std::string& text, std::string* normalized, bool* loopback) {
    std::string body = text;
    if (body.size() >= 2 && body.front() == '[' && body.back() == ']') body = body.substr(1, body.size() - 2);
    if (body.empty() || body.size() >= INET6_ADDRSTRLEN) return false;
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (::inet_pton(AF_INET, body.c_str(), &v4) == 1) {
        ::inet_ntop(AF_INET, &v4, out, sizeof out);
        if (normalized != nullptr) *normalized = out;
        if (loopback != nullptr) *loopback = v4.S_un.S_un_b.s_b1 == 127;
        return true;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, body.c_str(), &v6) == 1) {
        ::inet_ntop(AF_INET6, &v6, out, sizeof out);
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
