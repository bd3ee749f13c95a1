#include "platform/Console.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace keelway::platform {

void Console::WriteStdout(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void Console::MessageBox(const std::string& caption, const std::string& text) {
    std::string line = caption + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void Console::ExitProcess(int exitCode) {
    std::fflush(nullptr);
    std::exit(exitCode);
}

void Console::ExitProcessAtOnce(int exitCode) { ::_exit(exitCode); }

}  // namespace keelway::platform
