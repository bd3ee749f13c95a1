#include "platform/AppendFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace keelway::platform {

AppendFile::AppendFile() = default;

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path) {
    Close();
    // O_APPEND puts every write at the current end, also when other processes append too;
    // no O_TRUNC, so what is already in the file stays.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    m_hFile = fd;
    return true;
}

bool AppendFile::IsOpen() const { return m_hFile >= 0; }

bool AppendFile::Write(const void* data, size_t length, size_t* pnWritten) {
    size_t done = 0;
    if (pnWritten == nullptr) pnWritten = &done;
    *pnWritten = 0;
    if (m_hFile < 0) {
        errno = EBADF;
        return false;
    }
    const char* next = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t written = ::write(static_cast<int>(m_hFile), next, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += written;
        length -= static_cast<size_t>(written);
        *pnWritten += static_cast<size_t>(written);
    }
    return true;
}

// Written bytes are already with the operating system once write(2) returns, so there is
// nothing to push; forcing them to the disk on every line would cost far more than it saves.
bool AppendFile::Flush() {
    if (m_hFile < 0) {
        errno = EBADF;
        return false;
    }
    return true;
}

void AppendFile::Close() {
    if (m_hFile < 0) return;
    int saved = errno;  // a close after a failed write must not hide the write's error
    ::close(static_cast<int>(m_hFile));
    errno = saved;
    m_hFile = -1;
}

}  // namespace keelway::platform
