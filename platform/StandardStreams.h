#pragma once
#include <string>

namespace keelway::platform {

// Byte-exact standard input, output and error of the process.
class StandardStreams {
public:
    static bool WriteOut(const std::string& bytes);
    static bool WriteErr(const std::string& bytes);
    // Reads standard input to its end.
    static bool ReadAllIn(std::string* bytes);
};

}  // namespace keelway::platform
