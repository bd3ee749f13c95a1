#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/MonotonicClock.h"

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
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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

FileLock::Outcome FileLock::LockWithin(uint32_t timeoutMs, uint32_t* errorNumber) {
    if (timeoutMs == kWaitForever) return Lock(errorNumber) ? Outcome::Locked : Outcome::Failed;
    if (m_hFile < 0) {
        SetError(errorNumber, EBADF);
        return Outcome::Failed;
    }
    if (m_bLocked) return Outcome::Locked;
    // flock has no time-out: poll, first often (a commit is short), then every 20 ms.
    const uint64_t deadline = MonotonicClock::Milliseconds() + timeoutMs;
    long pauseNs = 100000;
    for (;;) {
        if (::flock(static_cast<int>(m_hFile), LOCK_EX | LOCK_NB) == 0) {
            m_bLocked = true;
            return Outcome::Locked;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            SetError(errorNumber, errno);
            return Outcome::Failed;
        }
        const uint64_t now = MonotonicClock::Milliseconds();
        if (now >= deadline) return Outcome::TimedOut;
        const long leftNs = static_cast<long>(std::min<uint64_t>(deadline - now, 1000)) * 1000000L;
        struct timespec pause{0, std::min(pauseNs, leftNs)};
        ::nanosleep(&pause, nullptr);
        pauseNs = std::min(pauseNs * 2, 20000000L);
    }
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
