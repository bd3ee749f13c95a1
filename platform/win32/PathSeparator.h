#pragma once

namespace keelway::platform {

// Windows paths: <cwd>\ZAZLogs\ and <cwd>\YYYYMMDDException.txt.
constexpr char kPlatformSeparator = '\\';

}  // namespace keelway::platform
