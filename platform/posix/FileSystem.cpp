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

FileSystem::CreateResult FileSystem::CreateDirectory(const std::string& path, uint32_t* errorNumber) {
    if (::mkdir(path.c_str(), 0777) == 0) return CreateResult::Created;
    int error = errno;
    if (error == EEXIST) {
        struct stat info{};
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return CreateResult::AlreadyExists;
        // Something that is not a directory holds the name: it cannot be used as one.
        error = EEXIST;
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

bool FileSystem::Exists(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace keelway::platform
