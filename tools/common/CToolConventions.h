#pragma once
#include <string>

namespace keelway::tools {

// What keelway-mq and keelway-host share: their exit codes and the shape of an error line.
class CToolConventions {
public:
    static constexpr int kExitOk = 0;
    static constexpr int kExitFailure = 1;  // an operation failed: one line with its result code
    static constexpr int kExitUsage = 2;    // an unknown option, a value out of its range
    static constexpr int kExitNothing = 3;  // nothing there: an empty queue, a time-out

    // "<tool>: <text>\n" with every line break of the text folded, so that an error is always one
    // line on standard error.
    static std::string ErrorLine(const std::string& tool, const std::string& text) {
        std::string line = tool + ": ";
        for (char c : text) {
            if (c == '\r') continue;
            line += c == '\n' ? ' ' : c;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line + "\n";
    }

    // The one line of a command-line error, with where to read more.
    static std::string UsageLine(const std::string& tool, const std::string& what) {
        return ErrorLine(tool, what + " (" + tool + " --help)");
    }
};

}  // namespace keelway::tools
