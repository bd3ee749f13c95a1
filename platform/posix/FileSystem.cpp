#include "platform/FileSystem.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/AppendFile.h"

namespace keelway::platform {

bool FileSystem::CurrentDirectory(std::string& out) {
    std::vector<char> buffer(256);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) break;
        if (errno != ERANGE || buffer.size() > (1u << 20)) return false;
        buffer.resize(buffer.size() * 2);
    }
    out = buffer.data();
    while (out.size() > 1 && out.back() == kSeparator) out.pop_back();
    return true;
}

namespace {

std::string WithoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == FileSystem::kSeparator) path.pop_back();
    return path;
}

}  // namespace

namespace {

bool OwnedByUserOrRoot(const struct stat& info) { return info.st_uid == ::geteuid() || info.st_uid == 0; }

// 0 when the existing name is a directory the process may keep its files in; else the error
// number, with the reason when asked.
int RefusalOf(const std::string& name, std::string* reason) {
    auto refuse = [reason](int error, const char* why) {
        if (reason != nullptr) *reason = why;
        return error;
    };
    struct stat info{};
    if (::lstat(name.c_str(), &info) != 0) return refuse(errno, "it cannot be examined");
    if (S_ISLNK(info.st_mode)) {
        // Followed only where nobody but this user (or root) could have chosen or can change
        // where it leads.
        if (!OwnedByUserOrRoot(info)) return refuse(ELOOP, "it is a symbolic link of another user");
        struct stat target{};
        if (::stat(name.c_str(), &target) != 0) return refuse(ELOOP, "it is a symbolic link that leads nowhere");
        if (!S_ISDIR(target.st_mode)) return refuse(ELOOP, "it is a symbolic link to something other than a directory");
        if (!OwnedByUserOrRoot(target)) return refuse(ELOOP, "it is a symbolic link to a directory of another user");
        if ((target.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return refuse(ELOOP, "it is a symbolic link to a directory that others may write");
        }
        return 0;
    }
    if (!S_ISDIR(info.st_mode)) return refuse(EEXIST, "it is not a directory");
    // Another user could read the lines or plant links in it.
    if (info.st_uid != ::geteuid()) return refuse(EPERM, "it is a directory of another user");
    return 0;
}

}  // namespace

FileSystem::CreateResult FileSystem::CreateDirectory(const std::string& path, uint32_t* errorNumber,
                                                     std::string* reason) {
    const std::string name = WithoutTrailingSeparators(path);
    if (::mkdir(name.c_str(), 0700) == 0) {
        // The umask may have taken bits away, never added any; set exactly 0700.
        ::chmod(name.c_str(), 0700);
        return CreateResult::Created;
    }
    int error = errno;
    if (error == EEXIST) {
        error = RefusalOf(name, reason);
        if (error == 0) return CreateResult::AlreadyExists;
    } else if (reason != nullptr) {
        *reason = std::string("it cannot be created (errno ") + std::to_string(error) + ")";
    }
    if (errorNumber != nullptr) *errorNumber = static_cast<uint32_t>(error);
    errno = error;
    return CreateResult::Failed;
}

bool FileSystem::AppendToFile(const std::string& path, const std::string& bytes) {
    AppendFile file;
    if (!file.Open(path)) return false;
    bool written = file.Write(bytes.data(), bytes.size());
    file.Close();
    return written;
}

bool FileSystem::IsOwnDirectory(const std::string& path) {
    return RefusalOf(WithoutTrailingSeparators(path), nullptr) == 0;
}

bool FileSystem::Exists(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace keelway::platform
