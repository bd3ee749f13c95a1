#include "platform/PrivateFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace keelway::platform {

namespace {

void SetError(uint32_t* errorNumber, int error) {
    if (errorNumber != nullptr) *errorNumber = static_cast<uint32_t>(error);
}

}  // namespace

bool PrivateFiles::CreateDirectories(const std::string& path, uint32_t* errorNumber) {
    if (path.empty()) {
        SetError(errorNumber, ENOENT);
        return false;
    }
    size_t position = 0;
    for (;;) {
        position = path.find('/', position + 1);
        std::string part = path.substr(0, position);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            SetError(errorNumber, errno);
            return false;
        }
        if (position == std::string::npos) break;
    }
    if (!IsDirectory(path)) {
        SetError(errorNumber, ENOTDIR);
        return false;
    }
    return true;
}

PrivateFiles::CreateResult PrivateFiles::CreateFile(const std::string& path, uint32_t* errorNumber) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return CreateResult::Created;
    }
    if (errno == EEXIST && IsFile(path)) return CreateResult::AlreadyExists;
    SetError(errorNumber, errno);
    return CreateResult::Failed;
}

bool PrivateFiles::CreateAllocatedFile(const std::string& path, uint64_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool allocated = ::posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0;
    const bool closed = ::close(fd) == 0;
    if (allocated && closed) return true;
    ::unlink(path.c_str());
    return false;
}

bool PrivateFiles::RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool PrivateFiles::IsFile(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool PrivateFiles::IsDirectory(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PrivateFiles::IsSymbolicLink(const std::string& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string PrivateFiles::ResolvedPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::string();
    std::string result(resolved);
    ::free(resolved);
    return result;
}

bool PrivateFiles::Identity(const std::string& path, uint64_t* device, uint64_t* number) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (device != nullptr) *device = static_cast<uint64_t>(info.st_dev);
    if (number != nullptr) *number = static_cast<uint64_t>(info.st_ino);
    return true;
}

std::string PrivateFiles::DirectoryRefusal(const std::string& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::string() : "cannot be examined";
    if (S_ISLNK(info.st_mode)) return "is a symbolic link";
    if (!S_ISDIR(info.st_mode)) return "is not a directory";
    // Another user could read the messages, or plant links and files in it.
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return "is owned by another user";
    if ((info.st_mode & S_IWOTH) != 0) return "may be written by other users";
    return std::string();
}

int PrivateFiles::Permissions(const std::string& path) {
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

std::vector<std::string> PrivateFiles::ListFiles(const std::string& directory, const std::string& suffix) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return names;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        if (IsFile(directory + "/" + name)) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool PrivateFiles::ReadWholeFile(const std::string& path, std::string* bytes) {
    if (bytes == nullptr) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes->clear();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        bytes->append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

namespace {

// Writes the bytes to an open file and closes it; false on any error.
bool WriteAndClose(int fd, const std::string& bytes) {
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace

bool PrivateFiles::WriteWholeFile(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    return WriteAndClose(fd, bytes);
}

bool PrivateFiles::ReplaceFile(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".new" + std::to_string(::getpid());
    // A fresh file of this process's own: never written through a link that someone placed at
    // its name (the directory may be shared, such as a textfile collector's).
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(temporary.c_str(), flags, 0600);
    if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0) fd = ::open(temporary.c_str(), flags, 0600);
    if (fd < 0) return false;
    if (!WriteAndClose(fd, bytes)) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string PrivateFiles::MakeTemporaryDirectory(const std::string& prefix) {
    const char* base = ::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return std::string();
    return std::string(buffer.data());
}

bool PrivateFiles::RemoveTree(const std::string& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = ::opendir(path.c_str())) {
            while (struct dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                RemoveTree(path + "/" + name);
            }
            ::closedir(dir);
        }
        return ::rmdir(path.c_str()) == 0;
    }
    return ::unlink(path.c_str()) == 0;
}

}  // namespace keelway::platform
