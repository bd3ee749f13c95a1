#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace keelway::platform {

namespace {

void SetError(uint32_t* errorNumber, int error) {
    if (errorNumber != nullptr) *errorNumber = static_cast<uint32_t>(error);
}

}  // namespace

FileLock::FileLock() = default;

FileLock::~FileLock() { Close(); }

bool FileLock::Open(const std::string& path, uint32_t* errorNumber) {
    Close();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetError(errorNumber, errno);
        return false;
    }
    m_hFile = fd;
    return true;
}

bool FileLock::IsOpen() const { return m_hFile >= 0; }

bool FileLock::Lock(uint32_t* errorNumber) {
    if (m_hFile < 0) {
        SetError(errorNumber, EBADF);
        return false;
    }
    if (m_bLocked) return true;
    while (::flock(static_cast<int>(m_hFile), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        SetError(errorNumber, errno);
        return false;
    }
    m_bLocked = true;
    return true;
}

bool FileLock::TryLock() {
    if (m_hFile < 0) return false;
    if (m_bLocked) return true;
    while (::flock(static_cast<int>(m_hFile), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return false;
    }
    m_bLocked = true;
    return true;
}

void FileLock::Unlock() {
    if (m_hFile < 0 || !m_bLocked) return;
    ::flock(static_cast<int>(m_hFile), LOCK_UN);
    m_bLocked = false;
}

void FileLock::Close() {
    if (m_hFile < 0) return;
    Unlock();
    ::close(static_cast<int>(m_hFile));
    m_hFile = -1;
}

}  // namespace keelway::platform
