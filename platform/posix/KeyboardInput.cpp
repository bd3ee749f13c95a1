#include "platform/KeyboardInput.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace keelway::platform {

static_assert(sizeof(termios) <= 64, "the saved mode must hold a termios");

KeyboardInput::KeyboardInput() {
    termios mode{};
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &mode) != 0) return;
    std::memcpy(m_aSaved, &mode, sizeof(mode));
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    m_bRaw = ::tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
}

KeyboardInput::~KeyboardInput() {
    if (!m_bRaw) return;
    termios mode{};
    std::memcpy(&mode, m_aSaved, sizeof(mode));
    ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
}

int KeyboardInput::WaitKey(uint32_t timeoutMs) {
    if (m_bEnded) return kEnd;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(timeoutMs));
    if (ready == 0) return kTimedOut;
    if (ready < 0) return kTimedOut;  // a signal: the caller looks again
    unsigned char key = 0;
    if (::read(STDIN_FILENO, &key, 1) != 1) {
        m_bEnded = true;
        return kEnd;
    }
    return key;
}

}  // namespace keelway::platform
