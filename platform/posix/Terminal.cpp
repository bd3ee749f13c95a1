#include "platform/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace keelway::platform {

namespace {
int Descriptor(Terminal::Stream stream) {
    return stream == Terminal::Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
}
}  // namespace

bool Terminal::IsTerminal(Stream stream) { return ::isatty(Descriptor(stream)) == 1; }

int Terminal::Columns(Stream stream) {
    struct winsize size{};
    if (::ioctl(Descriptor(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

}  // namespace keelway::platform
