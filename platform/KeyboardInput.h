#pragma once
#include <cstdint>

namespace keelway::platform {

// Single keys from standard input for interactive views: while it lives, a terminal on standard
// input gives each key at once and does not echo it; the terminal's mode is restored after.
// Standard input that is not a terminal is read as it comes.
class KeyboardInput {
public:
    static constexpr int kTimedOut = -1;
    static constexpr int kEnd = -2;  // standard input ended (or cannot be read)

    KeyboardInput();
    ~KeyboardInput();
    KeyboardInput(const KeyboardInput&) = delete;
    KeyboardInput& operator=(const KeyboardInput&) = delete;

    // Waits up to timeoutMs for the next key: its byte, kTimedOut, or kEnd (also at once on every
    // later call; the caller then waits otherwise).
    int WaitKey(uint32_t timeoutMs);

private:
    bool m_bRaw = false;
    bool m_bEnded = false;
    unsigned char m_aSaved[64] = {};  // the terminal's mode before (POSIX: a termios)
};

}  // namespace keelway::platform
