#include "platform/StandardStreams.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

namespace keelway::platform {

// Through the C runtime's descriptors 0, 1 and 2, as on POSIX, so a redirection of a descriptor
// (a test's capture, StandardOutputCapture) takes these bytes too. Binary mode: bytes pass as
// they are, "\n" is not turned into "\r\n".

namespace {

bool WriteAll(int descriptor, FILE* stream, const std::string& bytes) {
    std::fflush(stream);  // what the C runtime's stream holds goes first
    ::_setmode(descriptor, _O_BINARY);
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t left = bytes.size() - done;
        const int n = ::_write(descriptor, bytes.data() + done, left > 0x40000000u ? 0x40000000u : static_cast<unsigned>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool StandardStreams::WriteOut(const std::string& bytes) { return WriteAll(1, stdout, bytes); }
bool StandardStreams::WriteErr(const std::string& bytes) { return WriteAll(2, stderr, bytes); }

bool StandardStreams::ReadAllIn(std::string* bytes) {
    if (bytes == nullptr) return false;
    bytes->clear();
    ::_setmode(0, _O_BINARY);
    char buffer[65536];
    for (;;) {
        const int n = ::_read(0, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        bytes->append(buffer, static_cast<size_t>(n));
    }
}

void StandardStreams::HoldClosedDescriptors() {
    // A process started without a standard handle has none to give its descriptor (asking the
    // C runtime about a closed descriptor would call its invalid-parameter handler).
    const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd <= 2; ++fd) {
        const HANDLE handle = ::GetStdHandle(kinds[fd]);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) continue;
        const int held = ::_open("NUL", (fd == 0 ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
        if (held >= 0 && held != fd) {
            ::_dup2(held, fd);
            ::_close(held);
        }
    }
}

}  // namespace keelway::platform
