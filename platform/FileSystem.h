#pragma once
#include <cstdint>
#include <string>

// The separator of the platform picked by the build (platform/posix or platform/win32).
#include "PathSeparator.h"

namespace keelway::platform {

// Directories and one-shot file appends.
class FileSystem {
public:
    enum class CreateResult { Created, AlreadyExists, Failed };

    static constexpr char kSeparator = kPlatformSeparator;

    // The process's current directory, without a trailing separator (the root stays "/");
    // false on failure.
    static bool CurrentDirectory(std::string& out);
    // Creates one directory that only this process's user may use (0700 on POSIX, whatever the
    // umask). AlreadyExists when the name holds a directory of that user itself, or (POSIX) a
    // symbolic link of that user or root to a directory of that user or root that no one else
    // may write; any other link (ELOOP), a directory of another user (EPERM) or a file (EEXIST)
    // is Failed. *errorNumber and *reason (a short text: why) are set on Failed.
    static CreateResult CreateDirectory(const std::string& path, uint32_t* errorNumber = nullptr,
                                        std::string* reason = nullptr);
    // true when CreateDirectory would find path (trailing separators ignored) acceptable as it is.
    static bool IsOwnDirectory(const std::string& path);
    // Opens for appending (creating when missing, owner-only, never through a symbolic link at
    // path), writes the bytes, closes. false when it could not be opened or written.
    static bool AppendToFile(const std::string& path, const std::string& bytes);
    static bool Exists(const std::string& path);
};

}  // namespace keelway::platform
