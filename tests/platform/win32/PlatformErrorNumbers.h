#pragma once
#include <cstdint>

// The error numbers that the platform layer reports on Windows (the system's error codes).
constexpr uint32_t kErrorPathNotFound = 3;      // ERROR_PATH_NOT_FOUND
constexpr uint32_t kErrorNameTaken = 183;       // ERROR_ALREADY_EXISTS
constexpr uint32_t kErrorInvalidArgument = 87;  // ERROR_INVALID_PARAMETER
constexpr uint32_t kErrorAccessDenied = 5;      // ERROR_ACCESS_DENIED
constexpr uint32_t kErrorIsALink = 1921;        // ERROR_CANT_RESOLVE_FILENAME: a reparse point
constexpr uint32_t kErrorNotTheOwner = 5;       // ERROR_ACCESS_DENIED: a directory of another user
