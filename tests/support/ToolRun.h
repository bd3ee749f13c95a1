#pragma once
// A command-line program run once by a test: its exit code and what it wrote.
#include <sstream>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/PrivateFiles.h"

namespace testsupport {

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::vector<std::string> Lines() const { return LinesOf(out); }

    static std::vector<std::string> LinesOf(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Runs argv to its end; out and err are read from the options' files when they name some.
    static ToolRun Of(const std::vector<std::string>& argv, const keelway::platform::ChildProcess::Options& options) {
        ToolRun run;
        run.exitCode = keelway::platform::ChildProcess::Run(argv, options);
        keelway::platform::PrivateFiles::ReadWholeFile(options.stdoutPath, &run.out);
        keelway::platform::PrivateFiles::ReadWholeFile(options.stderrPath, &run.err);
        return run;
    }
};

}  // namespace testsupport
