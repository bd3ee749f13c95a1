#include "platform/Console.h"

#include <windows.h>

#include <cstdio>

namespace keelway::platform {

void Console::WriteStdout(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// windows.h names the system call MessageBoxA and defines MessageBox as a macro for it.
#undef MessageBox

namespace {

// true when the process's window station is the interactive one (WSF_VISIBLE): a service's
// station is not, and a message box there waits for a click that never comes.
bool HasInteractiveDesktop() {
    HWINSTA station = ::GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    if (station == nullptr || !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
        return false;
    }
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace

void Console::MessageBox(const std::string& caption, const std::string& text) {
    // Without an interactive desktop the message is one line on standard error, as on POSIX,
    // so that the exit that follows is never held up.
    if (!HasInteractiveDesktop()) {
        const std::string line = caption + ": " + text + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return;
    }
    // No owner window, only an OK button; returns when the user has closed it.
    ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void Console::ExitProcess(int exitCode) {
    std::fflush(nullptr);
    ::ExitProcess(static_cast<UINT>(exitCode));
}

void Console::ExitProcessAtOnce(int exitCode) {
    // No exit handlers, no static destructors, no detach of the loaded libraries.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(exitCode));
    ::ExitProcess(static_cast<UINT>(exitCode));  // not reached: TerminateProcess of oneself returns no more
}

}  // namespace keelway::platform
