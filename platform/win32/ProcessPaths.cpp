#include "platform/ProcessPaths.h"

#include <windows.h>

#include <vector>
#include "platform/win32/WideText.h"

namespace keelway::platform {

std::string ProcessPaths::ExecutablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::string();
        if (length < buffer.size()) return win32::Utf8(buffer.data(), length);
        if (buffer.size() > 32768) return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

bool ProcessPaths::IsAbsolute(const std::string& path) {
    if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return true;
    return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

std::string ProcessPaths::DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    if (slash == 2 && path[1] == ':') return path.substr(0, 3);  // "C:\" stays a root
    return path.substr(0, slash);
}

bool ProcessPaths::ChangeCurrentDirectory(const std::string& path) {
    return ::SetCurrentDirectoryW(win32::Wide(path).c_str()) != 0;
}

}  // namespace keelway::platform
