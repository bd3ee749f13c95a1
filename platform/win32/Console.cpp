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

void Console::MessageBox(const std::string& caption, const std::string& text) {
    // No owner window, only an OK button; returns when the user has closed it (or at once when
    // the session has no desktop to show it on).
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
