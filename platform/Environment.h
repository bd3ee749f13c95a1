#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace keelway::platform {

// The process environment.
class Environment {
public:
    // true and *value when the variable is set (possibly to an empty text).
    static bool Get(const std::string& name, std::string* value);
    // A setting in milliseconds: the variable's decimal value when it is set to one of at most
    // maximum, else fallback.
    static uint32_t GetMilliseconds(const std::string& name, uint32_t fallback, uint32_t maximum) {
        std::string text;
        if (!Get(name, &text) || text.empty() || text[0] == '-') return fallback;
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
        if (errno != 0 || end == text.c_str() || *end != '\0' || value > maximum) return fallback;
        return static_cast<uint32_t>(value);
    }
    // Sets or replaces a variable of this process (children started later inherit it).
    static bool Set(const std::string& name, const std::string& value);
    static bool Unset(const std::string& name);
    // The user's home directory ($HOME, else the account database); empty when unknown.
    static std::string HomeDirectory();
};

}  // namespace keelway::platform
