#pragma once

namespace keelway::platform {

// POSIX paths: <cwd>/ZAZLogs/ and <cwd>/YYYYMMDDException.txt.
constexpr char kPlatformSeparator = '/';

}  // namespace keelway::platform
