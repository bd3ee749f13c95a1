#pragma once
#include <string>

namespace keelway::platform {

// Standard streams, the message-box stand-in and process exit.
class Console {
public:
    // Writes the text as it is to standard output and flushes.
    static void WriteStdout(const std::string& text);
    // Shows a message: caption and text as one line on standard error (on Windows a message box
    // on an interactive desktop, and the line on standard error without one, as in a service).
    static void MessageBox(const std::string& caption, const std::string& text);
    // Flushes the standard streams, then ends the process with the code.
    [[noreturn]] static void ExitProcess(int exitCode);
    // Ends the process with the code at once: no exit handlers, no static destructors, no
    // library teardown, no stream flushing (POSIX _exit; on Windows TerminateProcess of the own
    // process). For a failure on a thread while other threads are still inside the library,
    // whose teardown would free what they use.
    [[noreturn]] static void ExitProcessAtOnce(int exitCode);
};

}  // namespace keelway::platform
