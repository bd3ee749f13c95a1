#include "platform/Environment.h"

#include <windows.h>

#include <vector>

namespace keelway::platform {

bool Environment::Get(const std::string& name, std::string* value) {
    std::vector<char> buffer(256);
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableA(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
            buffer[0] = '\0';  // set to an empty text
            break;
        }
        if (length < buffer.size()) break;
        buffer.resize(length);
    }
    if (value != nullptr) *value = buffer.data();
    return true;
}

bool Environment::Set(const std::string& name, const std::string& value) {
    return ::SetEnvironmentVariableA(name.c_str(), value.c_str()) != 0;
}

bool Environment::Unset(const std::string& name) { return ::SetEnvironmentVariableA(name.c_str(), nullptr) != 0; }

std::string Environment::HomeDirectory() {
    std::string home;
    if (Get("USERPROFILE", &home) && !home.empty()) return home;
    std::string drive, path;
    if (Get("HOMEDRIVE", &drive) && Get("HOMEPATH", &path)) return drive + path;
    return std::string();
}

}  // namespace keelway::platform
