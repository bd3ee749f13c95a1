#include "platform/FileSystem.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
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

FileSystem::CreateResult FileSystem::CreateDirectory(const std::string& path, uint32_t* errorNumber) {
    const std::string name = WithoutTrailingSeparators(path);
    if (::mkdir(name.c_str(), 0700) == 0) {
        // The umask may have taken bits away, never added any; set exactly 0700.
        ::chmod(name.c_str(), 0700);
        return CreateResult::Created;
    }
    int error = errno;
    if (error == EEXIST) {
        struct stat info{};
        if (::lstat(name.c_str(), &info) != 0) {
            error = errno;
        } else if (S_ISLNK(info.st_mode)) {
            error = ELOOP;  // never followed: it could lead anywhere
        } else if (!S_ISDIR(info.st_mode)) {
            error = EEXIST;  // something that is not a directory holds the name
        } else if (info.st_uid != ::geteuid()) {
            error = EPERM;  // another user could read the lines or plant links in it
        } else {
            return CreateResult::AlreadyExists;
        }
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
    struct stat info{};
    return ::lstat(WithoutTrailingSeparators(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid();
}

bool FileSystem::Exists(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace keelway::platform
