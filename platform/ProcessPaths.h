#pragma once
#include <string>

namespace keelway::platform {

// Where this process's program lives, and changing its current directory.
class ProcessPaths {
public:
    // The absolute path of the running program's file; empty when it cannot be told.
    static std::string ExecutablePath();
    // Whether a path is absolute ("/x" on POSIX; "C:\\x", "\\\\server\\x" or "\\x" on Windows).
    static bool IsAbsolute(const std::string& path);
    // The directory part of a path ("." when it has none).
    static std::string DirectoryOf(const std::string& path);
    // Makes path the process's current directory; false (errno kept for SystemError) on failure.
    static bool ChangeCurrentDirectory(const std::string& path);
};

}  // namespace keelway::platform
