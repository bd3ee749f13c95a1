#include "platform/StandardStreams.h"

#include <windows.h>

#include <cstdio>

namespace keelway::platform {

namespace {

bool WriteAll(DWORD which, FILE* stream, const std::string& bytes) {
    std::fflush(stream);  // what the C runtime holds goes first
    HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t left = bytes.size() - done;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data() + done, chunk, &written, nullptr)) return false;
        done += written;
    }
    return true;
}

}  // namespace

bool StandardStreams::WriteOut(const std::string& bytes) { return WriteAll(STD_OUTPUT_HANDLE, stdout, bytes); }
bool StandardStreams::WriteErr(const std::string& bytes) { return WriteAll(STD_ERROR_HANDLE, stderr, bytes); }

bool StandardStreams::ReadAllIn(std::string* bytes) {
    if (bytes == nullptr) return false;
    bytes->clear();
    HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;  // no input: an empty stream
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(handle, buffer, sizeof buffer, &n, nullptr)) {
            return ::GetLastError() == ERROR_BROKEN_PIPE;  // the writer's end closed: the end of input
        }
        if (n == 0) return true;
        bytes->append(buffer, n);
    }
}

}  // namespace keelway::platform
