#pragma once
#include <cerrno>
#include <cstdint>

// The error numbers that the platform layer reports on POSIX.
constexpr uint32_t kErrorPathNotFound = ENOENT;
constexpr uint32_t kErrorNameTaken = EEXIST;
constexpr uint32_t kErrorInvalidArgument = EINVAL;
constexpr uint32_t kErrorAccessDenied = EACCES;
constexpr uint32_t kErrorIsALink = ELOOP;       // a symbolic link where a directory must be
constexpr uint32_t kErrorNotTheOwner = EPERM;   // a directory of another user
