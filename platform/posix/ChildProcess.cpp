#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace keelway::platform {

ChildProcess::~ChildProcess() {
    if (!m_bWaited) Wait();
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty()) return nullptr;
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals == nullptr) continue;
        environment[std::string(*entry, static_cast<size_t>(equals - *entry))] = equals + 1;
    }
    for (const auto& pair : options.environment) environment[pair.first] = pair.second;
    std::vector<std::string> envText;
    for (const auto& pair : environment) envText.push_back(pair.first + "=" + pair.second);
    std::vector<char*> envp;
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& text : args) argp.push_back(text.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string devNull = "/dev/null";
    const std::string& in = options.stdinPath.empty() ? devNull : options.stdinPath;
    const std::string& out = options.stdoutPath.empty() ? devNull : options.stdoutPath;
    const std::string& err = options.stderrPath.empty() ? devNull : options.stderrPath;
    const struct {
        int fd;
        const std::string& path;
        int flags;
    } streams[] = {{STDIN_FILENO, in, O_RDONLY},
                   {STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC},
                   {STDERR_FILENO, err, O_WRONLY | O_CREAT | O_TRUNC}};
    for (const auto& stream : streams) {
        if (stream.path == kClosed) {
            posix_spawn_file_actions_addclose(&actions, stream.fd);
        } else {
            posix_spawn_file_actions_addopen(&actions, stream.fd, stream.path.c_str(), stream.flags, 0600);
        }
    }
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return nullptr;
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->m_nPid = pid;
    return child;
}

bool ChildProcess::Kill() {
    if (m_bWaited || m_nPid <= 0) return false;
    return ::kill(static_cast<pid_t>(m_nPid), SIGKILL) == 0;
}

int ChildProcess::Wait() {
    if (m_bWaited) return m_nExitCode;
    m_bWaited = true;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(static_cast<pid_t>(m_nPid), &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done < 0) {
        m_nExitCode = -1;
    } else if (WIFEXITED(status)) {
        m_nExitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        m_nExitCode = 128 + WTERMSIG(status);
    } else {
        m_nExitCode = -1;
    }
    return m_nExitCode;
}

int ChildProcess::Run(const std::vector<std::string>& argv, const Options& options) {
    std::unique_ptr<ChildProcess> child = Start(argv, options);
    if (!child) return -1;
    return child->Wait();
}

int ChildProcess::CurrentProcessId() { return static_cast<int>(::getpid()); }

}  // namespace keelway::platform
