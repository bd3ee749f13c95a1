#include "platform/Terminal.h"

#include <windows.h>

namespace keelway::platform {

namespace {
HANDLE Handle(Terminal::Stream stream) {
    return ::GetStdHandle(stream == Terminal::Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}
}  // namespace

bool Terminal::IsTerminal(Stream stream) {
    DWORD mode = 0;
    return ::GetConsoleMode(Handle(stream), &mode) != 0;
}

int Terminal::Columns(Stream stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(Handle(stream), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return columns;
    }
    return 80;
}

}  // namespace keelway::platform
