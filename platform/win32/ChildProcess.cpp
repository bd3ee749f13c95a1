#include "platform/ChildProcess.h"

#include <windows.h>

#include <map>

namespace keelway::platform {

namespace {

// One argument quoted so that the program's C runtime reads it back unchanged.
std::string Quote(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

// An inheritable handle on a file for one standard stream; "NUL" when no path is given, none
// for ChildProcess::kClosed.
HANDLE OpenStream(const std::string& path, bool forWriting) {
    if (path == ChildProcess::kClosed) return nullptr;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const std::string name = path.empty() ? "NUL" : path;
    return ::CreateFileA(name.c_str(), forWriting ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherit, forWriting ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (!m_bWaited) Wait();
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty()) return nullptr;
    // The environment block: this process's variables with the options' added or replaced,
    // sorted by name as the system expects, each "NAME=value\0", then one more "\0".
    std::map<std::string, std::string> environment;
    if (char* block = ::GetEnvironmentStringsA()) {
        for (const char* entry = block; *entry != '\0'; entry += std::string(entry).size() + 1) {
            // The name's end is the first '=' after the first character ("=C:" names exist).
            const std::string text = entry;
            const size_t equals = text.find('=', 1);
            if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
        ::FreeEnvironmentStringsA(block);
    }
    for (const auto& pair : options.environment) environment[pair.first] = pair.second;
    std::string envBlock;
    for (const auto& pair : environment) envBlock += pair.first + "=" + pair.second + '\0';
    envBlock += '\0';

    std::string commandLine;
    for (const std::string& argument : argv) commandLine += (commandLine.empty() ? "" : " ") + Quote(argument);

    HANDLE in = OpenStream(options.stdinPath, false);
    HANDLE out = OpenStream(options.stdoutPath, true);
    HANDLE err = OpenStream(options.stderrPath, true);
    std::unique_ptr<ChildProcess> child;
    if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        std::string mutableLine = commandLine;
        if (::CreateProcessA(argv[0].c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0, envBlock.data(), nullptr,
                             &startup, &process)) {
            ::CloseHandle(process.hThread);
            child.reset(new ChildProcess());
            // The process handle, kept in the id field: handles are 32-bit values, sign-extended.
            child->m_nPid = static_cast<long>(reinterpret_cast<intptr_t>(process.hProcess));
        }
    }
    for (HANDLE h : {in, out, err}) {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
    }
    return child;
}

int ChildProcess::Wait() {
    if (m_bWaited) return m_nExitCode;
    m_bWaited = true;
    HANDLE process = reinterpret_cast<HANDLE>(static_cast<intptr_t>(m_nPid));
    DWORD code = 0;
    if (::WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process, &code)) {
        m_nExitCode = static_cast<int>(code);
    } else {
        m_nExitCode = -1;
    }
    ::CloseHandle(process);
    return m_nExitCode;
}

int ChildProcess::Run(const std::vector<std::string>& argv, const Options& options) {
    std::unique_ptr<ChildProcess> child = Start(argv, options);
    if (!child) return -1;
    return child->Wait();
}

int ChildProcess::CurrentProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

}  // namespace keelway::platform
