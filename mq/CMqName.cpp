#include "mq/CMqName.h"

#include <vector>

#include "mq/CMqText.h"
#include "platform/HostIdentity.h"

namespace keelway::mq {

namespace {

const std::string kPrivate = "private$\\";
const std::string kDirectOs = "DIRECT=OS:";
const std::string kDirectTcp = "DIRECT=TCP:";

bool HasForbiddenByte(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return true;
    }
    return false;
}

// A queue file's name, with its longest companion suffix, must stay within one file-name
// component of 255 bytes; every byte outside [a-z0-9_-] takes three in the file name.
constexpr size_t kMaxEncodedQueueName = 255 - 16;

bool IsValidQueueName(const std::string& name) {
    if (name.empty() || name.size() > kMqMaxQueueNameChars * 3) return false;
    if (CMqText::ToUtf16(name).size() > kMqMaxQueueNameChars) return false;
    if (HasForbiddenByte(name)) return false;
    if (name == "." || name.find("..") != std::string::npos) return false;
    return CMqName::FileNameOf(name).size() <= kMaxEncodedQueueName;
}

bool IsValidMachine(const std::string& machine) {
    if (machine.empty() || machine.size() > kMqMaxMachineNameChars) return false;
    if (HasForbiddenByte(machine) || machine.find("..") != std::string::npos) return false;
    for (unsigned char c : machine) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '_' || c == ':' || c == '[' || c == ']' || c >= 0x80;
        if (!ok) return false;
    }
    return true;
}

// Splits "machine\private$\name".
bool SplitPath(const std::string& text, std::string* machine, std::string* name) {
    if (text.size() > kMqMaxFormatNameChars || text.find('\0') != std::string::npos) return false;
    size_t slash = text.find('\\');
    if (slash == std::string::npos) return false;
    std::string rest = text.substr(slash + 1);
    if (!CMqText::StartsWithNoCase(rest, kPrivate)) return false;
    *machine = text.substr(0, slash);
    *name = rest.substr(kPrivate.size());
    return IsValidMachine(*machine) && IsValidQueueName(*name);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

MqResult CMqName::ParsePathName(const std::string& text, MqQueueAddress* address) {
    if (address == nullptr) return kMqErrorInvalidParameter;
    MqQueueAddress parsed;
    if (CMqText::StartsWithNoCase(text, "DIRECT=") || !SplitPath(text, &parsed.machine, &parsed.queueName)) {
        return kMqErrorIllegalPathName;
    }
    parsed.formatName = kDirectOs + text;
    parsed.local = IsLocalMachine(parsed.machine);
    *address = parsed;
    return kMqOk;
}

MqResult CMqName::ParseFormatName(const std::string& text, MqQueueAddress* address) {
    if (address == nullptr) return kMqErrorInvalidParameter;
    MqQueueAddress parsed;
    std::string rest;
    if (CMqText::StartsWithNoCase(text, kDirectOs)) {
        rest = text.substr(kDirectOs.size());
    } else if (CMqText::StartsWithNoCase(text, kDirectTcp)) {
        rest = text.substr(kDirectTcp.size());
        parsed.tcp = true;
    } else {
        return kMqErrorIllegalFormatName;
    }
    if (!SplitPath(rest, &parsed.machine, &parsed.queueName)) return kMqErrorIllegalFormatName;
    if (parsed.tcp && !platform::HostIdentity::ParseAddress(parsed.machine, nullptr, nullptr)) {
        return kMqErrorIllegalFormatName;
    }
    parsed.formatName = text;
    parsed.local = IsLocalMachine(parsed.machine);
    *address = parsed;
    return kMqOk;
}

MqResult CMqName::ParseAny(const std::string& text, MqQueueAddress* address) {
    if (CMqText::StartsWithNoCase(text, "DIRECT=")) return ParseFormatName(text, address);
    return ParsePathName(text, address);
}

bool CMqName::IsLocalMachine(const std::string& machine) {
    if (machine == "." || CMqText::EqualsNoCase(machine, "localhost")) return true;
    std::string normalized;
    bool loopback = false;
    if (platform::HostIdentity::ParseAddress(machine, &normalized, &loopback)) {
        if (loopback) return true;
        for (const std::string& own : platform::HostIdentity::InterfaceAddresses()) {
            std::string ownNormalized;
            if (platform::HostIdentity::ParseAddress(own, &ownNormalized, nullptr) && ownNormalized == normalized) {
                return true;
            }
        }
        return false;
    }
    std::string host = platform::HostIdentity::HostName();
    if (host.empty()) return false;
    if (CMqText::EqualsNoCase(machine, host)) return true;
    // A short name matches a fully qualified host name and the reverse.
    std::string shortHost = host.substr(0, host.find('.'));
    std::string shortMachine = machine.substr(0, machine.find('.'));
    bool eitherShort = machine.find('.') == std::string::npos || host.find('.') == std::string::npos;
    return eitherShort && CMqText::EqualsNoCase(shortMachine, shortHost);
}

std::string CMqName::MachineKey(const std::string& machine) {
    std::string normalized;
    if (platform::HostIdentity::ParseAddress(machine, &normalized, nullptr)) return normalized;
    return CMqText::FoldCase(machine);
}

std::string CMqName::FileNameOf(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : CMqText::FoldCase(name)) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string CMqName::NameOfFile(const std::string& fileName) {
    std::string out;
    for (size_t i = 0; i < fileName.size(); ++i) {
        if (fileName[i] == '%' && i + 2 < fileName.size() && HexValue(fileName[i + 1]) >= 0 &&
            HexValue(fileName[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(fileName[i + 1]) * 16 + HexValue(fileName[i + 2]));
            i += 2;
        } else {
            out += fileName[i];
        }
    }
    return out;
}

}  // namespace keelway::mq
