#include "platform/AppendFile.h"

#include <windows.h>

#include "platform/win32/OwnerSecurity.h"
#include "platform/win32/WideText.h"

namespace keelway::platform {

namespace {
HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }
}  // namespace

AppendFile::AppendFile() = default;

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path) {
    Close();
    // FILE_APPEND_DATA without FILE_WRITE_DATA puts every write at the current end, also when
    // other processes append too; OPEN_ALWAYS creates a missing file (owner-only) and never
    // truncates. A link at the path is opened as itself, then refused, never followed.
    OwnerSecurity security;
    HANDLE file = ::CreateFileW(win32::Wide(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security.OwnerOnly(),
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // A file that was there already must be the user's: another user's could be read by them.
    if (::GetLastError() == ERROR_ALREADY_EXISTS && !OwnerSecurity::OwnedByCurrentUser(file)) {
        ::CloseHandle(file);
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(file);
        ::SetLastError(ERROR_CANT_RESOLVE_FILENAME);
        return false;
    }
    m_hFile = reinterpret_cast<intptr_t>(file);
    return true;
}

bool AppendFile::IsOpen() const { return m_hFile != -1; }

bool AppendFile::Write(const void* data, size_t length, size_t* pnWritten) {
    size_t done = 0;
    if (pnWritten == nullptr) pnWritten = &done;
    *pnWritten = 0;
    if (m_hFile == -1) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    const char* next = static_cast<const char*>(data);
    while (length > 0) {
        const DWORD chunk = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!::WriteFile(AsHandle(m_hFile), next, chunk, &written, nullptr)) return false;
        next += written;
        length -= written;
        *pnWritten += written;
    }
    return true;
}

// WriteFile hands the bytes to the system cache; forcing them to the disk on every line would
// cost far more than it saves.
bool AppendFile::Flush() {
    if (m_hFile == -1) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

void AppendFile::Close() {
    if (m_hFile == -1) return;
    const DWORD saved = ::GetLastError();  // a close after a failed write must not hide its error
    ::CloseHandle(AsHandle(m_hFile));
    ::SetLastError(saved);
    m_hFile = -1;
}

}  // namespace keelway::platform
