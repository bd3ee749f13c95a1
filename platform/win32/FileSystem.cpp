#include "platform/FileSystem.h"

#include <windows.h>
#undef CreateDirectory  // windows.h maps the name to the A or W call

#include <string>
#include <vector>

#include "platform/AppendFile.h"
#include "platform/win32/OwnerSecurity.h"
#include "platform/win32/WideText.h"

namespace keelway::platform {

bool FileSystem::CurrentDirectory(std::string& out) {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD length = 0;
    for (;;) {
        length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) return false;
        if (length < buffer.size()) break;
        buffer.resize(length + 1);  // length then counts the terminating zero too
    }
    out = win32::Utf8(buffer.data(), length);
    // A drive's root keeps its separator ("C:\"); every other directory loses a trailing one.
    while (out.size() > 3 && out.back() == kSeparator) out.pop_back();
    return true;
}

namespace {

std::string WithoutTrailingSeparators(std::string path) {
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

}  // namespace

FileSystem::CreateResult FileSystem::CreateDirectory(const std::string& path, uint32_t* errorNumber,
                                                     std::string* reason) {
    const std::string name = WithoutTrailingSeparators(path);
    OwnerSecurity security;
    if (::CreateDirectoryW(win32::Wide(name).c_str(), security.OwnerOnly())) return CreateResult::Created;
    DWORD error = ::GetLastError();
    bool othersMayWrite = false;
    if (error == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = ::GetFileAttributesW(win32::Wide(name).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            error = ::GetLastError();
        } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            error = ERROR_CANT_RESOLVE_FILENAME;  // a link is never followed: it could lead anywhere
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            error = ERROR_ALREADY_EXISTS;  // a file holds the name
        } else if (!OwnerSecurity::OwnedByCurrentUser(name)) {
            error = ERROR_ACCESS_DENIED;  // another user could read the lines or plant links in it
        } else if (OwnerSecurity::OthersMayWrite(name)) {
            error = ERROR_ACCESS_DENIED;  // others could plant links or files in it
            othersMayWrite = true;
        } else {
            return CreateResult::AlreadyExists;
        }
    }
    if (reason != nullptr && othersMayWrite) {
        *reason = "others may write to it";
    } else if (reason != nullptr) {
        switch (error) {
            case ERROR_CANT_RESOLVE_FILENAME: *reason = "it is a link or junction"; break;
            case ERROR_ALREADY_EXISTS: *reason = "it is not a directory"; break;
            case ERROR_ACCESS_DENIED: *reason = "it is a directory of another user"; break;
            default: *reason = "it cannot be created (error " + std::to_string(error) + ")"; break;
        }
    }
    if (errorNumber != nullptr) *errorNumber = error;
    ::SetLastError(error);
    return CreateResult::Failed;
}

bool FileSystem::IsOwnDirectory(const std::string& path) {
    const std::string name = WithoutTrailingSeparators(path);
    const DWORD attributes = ::GetFileAttributesW(win32::Wide(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && OwnerSecurity::OwnedByCurrentUser(name);
}

bool FileSystem::AppendToFile(const std::string& path, const std::string& bytes) {
    AppendFile file;
    if (!file.Open(path)) return false;
    const bool written = file.Write(bytes.data(), bytes.size());
    file.Close();
    return written;
}

bool FileSystem::Exists(const std::string& path) {
    return ::GetFileAttributesW(win32::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace keelway::platform
