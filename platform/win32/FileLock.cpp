#include "platform/FileLock.h"

#include <windows.h>
#include "platform/win32/WideText.h"

namespace keelway::platform {

namespace {
HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }
void SetError(uint32_t* errorNumber) {
    if (errorNumber != nullptr) *errorNumber = ::GetLastError();
}
}  // namespace

FileLock::FileLock() = default;

FileLock::~FileLock() { Close(); }

// Each object opens its own handle, and LockFileEx locks per handle, so two objects on one file
// exclude each other inside one process too.
bool FileLock::Open(const std::string& path, uint32_t* errorNumber) {
    Close();
    HANDLE file = ::CreateFileW(win32::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SetError(errorNumber);
        return false;
    }
    m_hFile = reinterpret_cast<intptr_t>(file);
    return true;
}

bool FileLock::IsOpen() const { return m_hFile != -1; }

bool FileLock::Lock(uint32_t* errorNumber) {
    if (m_hFile == -1) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        SetError(errorNumber);
        return false;
    }
    if (m_bLocked) return true;
    OVERLAPPED at{};
    if (!::LockFileEx(AsHandle(m_hFile), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at)) {
        SetError(errorNumber);
        return false;
    }
    m_bLocked = true;
    return true;
}

bool FileLock::TryLock() {
    if (m_hFile == -1) return false;
    if (m_bLocked) return true;
    OVERLAPPED at{};
    if (!::LockFileEx(AsHandle(m_hFile), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &at)) {
        return false;
    }
    m_bLocked = true;
    return true;
}

void FileLock::Unlock() {
    if (m_hFile == -1 || !m_bLocked) return;
    OVERLAPPED at{};
    ::UnlockFileEx(AsHandle(m_hFile), 0, MAXDWORD, MAXDWORD, &at);
    m_bLocked = false;
}

void FileLock::Close() {
    if (m_hFile == -1) return;
    Unlock();
    ::CloseHandle(AsHandle(m_hFile));
    m_hFile = -1;
}

}  // namespace keelway::platform
