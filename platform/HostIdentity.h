#pragma once
#include <string>
#include <vector>

namespace keelway::platform {

// Who this machine is on the network: its host name and the addresses of its interfaces.
class HostIdentity {
public:
    // The host name as the system reports it (may be short or fully qualified); empty on failure.
    static std::string HostName();
    // Every address of this host's interfaces in numeric form (IPv4 dotted, IPv6 without zone).
    static std::vector<std::string> InterfaceAddresses();
    // When text is a numeric IPv4 or IPv6 address (an IPv6 one may sit in brackets): true, with
    // its canonical numeric form in *normalized and *loopback telling 127.0.0.0/8 or ::1.
    static bool ParseAddress(const std::string& text, std::string* normalized, bool* loopback);
};

}  // namespace keelway::platform
