#include "platform/Environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace keelway::platform {

bool Environment::Get(const std::string& name, std::string* value) {
    const char* found = ::getenv(name.c_str());
    if (found == nullptr) return false;
    if (value != nullptr) *value = found;
    return true;
}

bool Environment::Set(const std::string& name, const std::string& value) {
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool Environment::Unset(const std::string& name) { return ::unsetenv(name.c_str()) == 0; }

std::string Environment::HomeDirectory() {
    std::string home;
    if (Get("HOME", &home) && !home.empty()) return home;
    std::vector<char> buffer(16384);
    struct passwd entry{};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr) {
        return std::string(result->pw_dir);
    }
    return std::string();
}

}  // namespace keelway::platform
