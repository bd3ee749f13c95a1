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
    // Creates one directory with default rights. AlreadyExists only when a directory holds the
    // name; a file of that name is Failed with EEXIST. *errorNumber is set on Failed.
    static CreateResult CreateDirectory(const std::string& path, uint32_t* errorNumber = nullptr);
    // Opens for appending (creating when missing), writes the bytes, closes. false when it
    // could not be opened or written.
    static bool AppendToFile(const std::string& path, const std::string& bytes);
    static bool Exists(const std::string& path);
};

}  // namespace keelway::platform
