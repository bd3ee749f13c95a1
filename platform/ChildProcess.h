#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace keelway::platform {

// A program started as a separate process, with its standard streams connected to files.
class ChildProcess {
public:
    struct Options {
        std::vector<std::pair<std::string, std::string>> environment;  // added to this process's
        std::string stdinPath;   // empty: no input (an empty stream)
        std::string stdoutPath;  // empty: discarded
        std::string stderrPath;  // empty: discarded
    };
    // As a stream's path: the program starts with that stream closed.
    static constexpr const char* kClosed = "\x01closed";

    ~ChildProcess();  // waits for the process when nobody has
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is the program's path. Null when it cannot be started.
    static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv,
                                               const Options& options);
    // Waits for the end; returns the exit code (128 + signal number when killed, -1 on error).
    int Wait();
    // Ends the process at once (SIGKILL on POSIX), for crash tests; Wait then reports it.
    bool Kill();
    // Start and Wait in one; -1 when it could not be started.
    static int Run(const std::vector<std::string>& argv, const Options& options);

    static int CurrentProcessId();

private:
    ChildProcess() = default;
    long m_nPid = -1;
    int m_nExitCode = -1;
    bool m_bWaited = false;
};

}  // namespace keelway::platform
