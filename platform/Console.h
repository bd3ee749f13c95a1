#pragma once
#include <string>

namespace keelway::platform {

// Standard streams, the message-box stand-in and process exit.
class Console {
public:
    // Writes the text as it is to standard output and flushes.
    static void WriteStdout(const std::string& text);
    // Shows a message: caption and text as one line on standard error.
    static void MessageBox(const std::string& caption, const std::string& text);
    // Flushes the standard streams, then ends the process with the code.
    [[noreturn]] static void ExitProcess(int exitCode);
};

}  // namespace keelway::platform
