#pragma once
#include <string>

namespace keelway::platform {

// The process environment.
class Environment {
public:
    // true and *value when the variable is set (possibly to an empty text).
    static bool Get(const std::string& name, std::string* value);
    // Sets or replaces a variable of this process (children started later inherit it).
    static bool Set(const std::string& name, const std::string& value);
    static bool Unset(const std::string& name);
    // The user's home directory ($HOME, else the account database); empty when unknown.
    static std::string HomeDirectory();
};

}  // namespace keelway::platform
