#include "platform/FileSystem.h"

#include <windows.h>
#undef CreateDirectory  // windows.h maps the name to the A or W call

#include <vector>

#include "platform/AppendFile.h"

namespace keelway::platform {

bool FileSystem::CurrentDirectory(std::string& out) {
    std::vector<char> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length = ::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) return false;
        if (length < buffer.size()) break;
        buffer.resize(length + 1);  // length then counts the terminating zero too
    }
    out = buffer.data();
    // A drive's root keeps its separator ("C:\"); every other directory loses a trailing one.
    while (out.size() > 3 && out.back() == kSeparator) out.pop_back();
    return true;
}

FileSystem::CreateResult FileSystem::CreateDirectory(const std::string& path, uint32_t* errorNumber) {
    if (::CreateDirectoryA(path.c_str(), nullptr)) return CreateResult::Created;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = ::GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return CreateResult::AlreadyExists;
        }
        // A file holds the name: it cannot be used as a directory.
    }
    if (errorNumber != nullptr) *errorNumber = error;
    ::SetLastError(error);
    return CreateResult::Failed;
}

bool FileSystem::AppendToFile(const std::string& path, const std::string& bytes) {
    AppendFile file;
    if (!file.Open(path)) return false;
    const bool written = file.Write(bytes.data(), bytes.size());
    file.Close();
    return written;
}

bool FileSystem::Exists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace keelway::platform
