#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace keelway::platform {

// Files and directories that only the owning user may use (directories 0700, files 0600 on
// POSIX), and the small file chores around them.
class PrivateFiles {
public:
    enum class CreateResult { Created, AlreadyExists, Failed };

    // Creates the directory and any missing parents; the ones created are owner-only.
    // false when the path cannot be made a directory (*errorNumber set when given).
    static bool CreateDirectories(const std::string& path, uint32_t* errorNumber = nullptr);
    // Creates an empty owner-only file when none exists; never truncates, never follows a
    // symbolic link at path.
    static CreateResult CreateFile(const std::string& path, uint32_t* errorNumber = nullptr);
    // Creates a new owner-only file of size bytes whose space is allocated on the disk (a
    // reserve that can be given back when the disk is full). false, and no file left behind,
    // when it exists already or the space cannot be had.
    static bool CreateAllocatedFile(const std::string& path, uint64_t size);
    // Removes a file; true when it is gone afterwards (also when it never existed).
    static bool RemoveFile(const std::string& path);
    static bool IsFile(const std::string& path);
    static bool IsDirectory(const std::string& path);
    // true when path itself is a symbolic link (on Windows: a reparse point), dangling or not.
    static bool IsSymbolicLink(const std::string& path);
    // The absolute path with every symbolic link, "." and ".." resolved; empty when path does
    // not exist or cannot be resolved.
    static std::string ResolvedPath(const std::string& path);
    // The file system's identity of a file (device and file number); false when it is missing.
    // Two paths name the same file exactly when both identities match. A symbolic link at path
    // is not followed: its identity is the link's own.
    static bool Identity(const std::string& path, uint64_t* device, uint64_t* number);
    // Why path may not hold a store's files, as a short phrase ("is a symbolic link", "is owned
    // by another user", "may be written by other users", "is not a directory"); empty when it is
    // a directory itself, owned by this process's user or by the administrator (root), that no
    // other user may write, and also when nothing is there (the caller may create it).
    static std::string DirectoryRefusal(const std::string& path);
    // The permission bits (e.g. 0600) of a file or directory; -1 when it cannot be examined.
    static int Permissions(const std::string& path);
    // Names (not paths) of the regular files in a directory that end with suffix, sorted.
    static std::vector<std::string> ListFiles(const std::string& directory, const std::string& suffix);
    // Reads a whole file; false when it cannot be read.
    static bool ReadWholeFile(const std::string& path, std::string* bytes);
    // Writes a whole file (created owner-only or truncated); false on any error.
    static bool WriteWholeFile(const std::string& path, const std::string& bytes);
    // Replaces a whole file in one step (written beside it, then renamed over it), so a reader
    // sees the old bytes or the new ones, never a part; false on any error.
    static bool ReplaceFile(const std::string& path, const std::string& bytes);
    // Creates a new owner-only directory below the system's temporary directory; empty on failure.
    static std::string MakeTemporaryDirectory(const std::string& prefix);
    // Removes a directory with everything below it; true when it is gone afterwards.
    static bool RemoveTree(const std::string& path);
};

}  // namespace keelway::platform
