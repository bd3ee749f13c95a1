/*
 * Delivers standard input one byte at a time, with a timeout for consoles and pipes. The
 * constructor saves the console mode and turns off line buffering and echo; m_bRaw then selects
 * the console branch of WaitKey and tells the destructor to restore the mode. Once a read fails or
 * ends, m_bEnded makes later calls return kEnd at once.
 */
#include "platform/KeyboardInput.h"

#include <windows.h>

#include <cstring>

namespace keelway::platform {

KeyboardInput::KeyboardInput() {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!::GetConsoleMode(input, &mode)) return;
    std::memcpy(m_aSaved, &mode, sizeof(mode));
    m_bRaw = ::SetConsoleMode(input, mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) != 0;
}

KeyboardInput::~KeyboardInput() {
    if (!m_bRaw) return;
    DWORD mode = 0;
    std::memcpy(&mode, m_aSaved, sizeof(mode));
    ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), mode);
}

int KeyboardInput::WaitKey(uint32_t timeoutMs) {
    if (m_bEnded) return kEnd;
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    const DWORD start = ::GetTickCount();
    if (!m_bRaw) {
        // Not a console: a pipe (looked at until a byte is there) or a file (read at once).
        for (DWORD available = 0; ::GetFileType(input) == FILE_TYPE_PIPE;) {
            if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) break;  // ended
            if (available > 0) break;
            if (::GetTickCount() - start >= timeoutMs) return kTimedOut;
            ::Sleep(10);
        }
        char key = 0;
        DWORD read = 0;
        if (!::ReadFile(input, &key, 1, &read, nullptr) || read != 1) {
            m_bEnded = true;
            return kEnd;
        }
        return static_cast<unsigned char>(key);
    }
    for (;;) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
        // gives 32 ms.
        const DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= timeoutMs) return kTimedOut;
        if (::WaitForSingleObject(input, timeoutMs - elapsed) != WAIT_OBJECT_0) return kTimedOut;
        INPUT_RECORD record{};
        DWORD read = 0;
        if (!::ReadConsoleInputA(input, &record, 1, &read) || read != 1) {
            m_bEnded = true;
            return kEnd;
        }
        // Key releases, mouse and focus records, and keys without a character, such as the arrows,
        // are dropped, and the wait goes on with the time left.
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown && record.Event.KeyEvent.uChar.AsciiChar != 0) {
            return static_cast<unsigned char>(record.Event.KeyEvent.uChar.AsciiChar);
        }
    }
}

}  // namespace keelway::platform
