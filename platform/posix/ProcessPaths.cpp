#include "platform/ProcessPaths.h"

#include <unistd.h>

#include <vector>

namespace keelway::platform {

std::string ProcessPaths::ExecutablePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

bool ProcessPaths::IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string ProcessPaths::DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool ProcessPaths::ChangeCurrentDirectory(const std::string& path) {
    return ::chdir(path.c_str()) == 0;
}

}  // namespace keelway::platform
