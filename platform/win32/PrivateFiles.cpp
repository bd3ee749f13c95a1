#include "platform/PrivateFiles.h"

#include <windows.h>
#undef CreateFile  // windows.h maps the name to the A or W call
#undef ReplaceFile  // likewise

#include <algorithm>
#include <atomic>
#include "platform/win32/WideText.h"

#include "platform/win32/OwnerSecurity.h"

namespace keelway::platform {

// Windows has no permission bits: a new file or directory takes the access rights that its
// parent passes on, which below the user's profile and temporary directory are the user's own.

namespace {

void SetError(uint32_t* errorNumber, DWORD error) {
    if (errorNumber != nullptr) *errorNumber = error;
}

DWORD Attributes(const std::string& path) { return ::GetFileAttributesW(win32::Wide(path).c_str()); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool PrivateFiles::CreateDirectories(const std::string& path, uint32_t* errorNumber) {
    if (path.empty()) {
        SetError(errorNumber, ERROR_PATH_NOT_FOUND);
        return false;
    }
    for (size_t position = 0; position <= path.size(); ++position) {
        if (position < path.size() && !IsSeparator(path[position])) continue;
        const std::string part = path.substr(0, position);
        // Skip the drive ("C:") and the empty text before a leading separator.
        if (part.empty() || (part.size() == 2 && part[1] == ':')) continue;
        if (!::CreateDirectoryW(win32::Wide(part).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS &&
            ::GetLastError() != ERROR_ACCESS_DENIED) {
            SetError(errorNumber, ::GetLastError());
            return false;
        }
    }
    if (!IsDirectory(path)) {
        SetError(errorNumber, ERROR_DIRECTORY);
        return false;
    }
    return true;
}

PrivateFiles::CreateResult PrivateFiles::CreateFile(const std::string& path, uint32_t* errorNumber) {
    HANDLE file = ::CreateFileW(win32::Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return CreateResult::Created;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS && IsFile(path)) return CreateResult::AlreadyExists;
    SetError(errorNumber, error);
    return CreateResult::Failed;
}

bool PrivateFiles::RemoveFile(const std::string& path) {
    return ::DeleteFileW(win32::Wide(path).c_str()) != 0 || ::GetLastError() == ERROR_FILE_NOT_FOUND ||
           ::GetLastError() == ERROR_PATH_NOT_FOUND;
}

bool PrivateFiles::IsFile(const std::string& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool PrivateFiles::IsDirectory(const std::string& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PrivateFiles::Identity(const std::string& path, uint64_t* device, uint64_t* number) {
    HANDLE file = ::CreateFileW(win32::Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    if (!known) return false;
    if (device != nullptr) *device = info.dwVolumeSerialNumber;
    if (number != nullptr) *number = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

std::string PrivateFiles::DirectoryRefusal(const std::string& path) {
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? std::string() : "cannot be examined";
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "is a symbolic link";
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return "is not a directory";
    // Who else may write is in the directory's access list, which the owner controls.
    if (!OwnerSecurity::OwnedByCurrentUser(path)) return "is owned by another user";
    return std::string();
}

int PrivateFiles::Permissions(const std::string& path) {
    // The nearest the attributes come to permission bits: read-only or not, for the owner.
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return 0700;
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0400 : 0600;
}

std::vector<std::string> PrivateFiles::ListFiles(const std::string& directory, const std::string& suffix) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    HANDLE find = ::FindFirstFileW(win32::Wide(directory + "\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        const std::string name = win32::Utf8(entry.cFileName);
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        names.push_back(name);
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

bool PrivateFiles::ReadWholeFile(const std::string& path, std::string* bytes) {
    if (bytes == nullptr) return false;
    HANDLE file = ::CreateFileW(win32::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bytes->clear();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
            ok = false;
            break;
        }
        if (n == 0) break;
        bytes->append(buffer, n);
    }
    ::CloseHandle(file);
    return ok;
}

bool PrivateFiles::WriteWholeFile(const std::string& path, const std::string& bytes) {
    HANDLE file = ::CreateFileW(win32::Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const size_t left = bytes.size() - done;
        DWORD n = 0;
        if (!::WriteFile(file, bytes.data() + done, left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left), &n,
                         nullptr)) {
            ok = false;
            break;
        }
        done += n;
    }
    if (!::CloseHandle(file)) ok = false;
    return ok;
}

bool PrivateFiles::ReplaceFile(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".new" + std::to_string(::GetCurrentProcessId());
    if (!WriteWholeFile(temporary, bytes)) {
        ::DeleteFileA(temporary.c_str());
        return false;
    }
    // One step for readers: the name holds the old file or the new one.
    if (!::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ::DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}

std::string PrivateFiles::MakeTemporaryDirectory(const std::string& prefix) {
    wchar_t wideBase[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, wideBase);
    if (length == 0 || length > MAX_PATH) return std::string();
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = win32::Utf8(wideBase, length) + prefix + std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(::GetTickCount64()) + "-" + std::to_string(counter++);
        if (::CreateDirectoryW(win32::Wide(path).c_str(), nullptr)) return path;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
    }
    return std::string();
}

bool PrivateFiles::RemoveTree(const std::string& path) {
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return ::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ::DeleteFileW(win32::Wide(path).c_str()) != 0;
    // A linked directory is removed as a link; what it points to stays.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAW entry{};
        HANDLE find = ::FindFirstFileW(win32::Wide(path + "\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = win32::Utf8(entry.cFileName);
                if (name == "." || name == "..") continue;
                RemoveTree(path + "\\" + name);
            } while (::FindNextFileW(find, &entry));
            ::FindClose(find);
        }
    }
    return ::RemoveDirectoryW(win32::Wide(path).c_str()) != 0;
}

}  // namespace keelway::platform
