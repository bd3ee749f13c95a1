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
    // Call first thing in main. A standard descriptor (0, 1, 2) that the process was started
    // with closed is taken by the null device, opened for the other direction only, so that no
    // file the program opens later gets that number (its bytes would go where the stream goes)
    // and every use of the stream still fails as it would have on the closed descriptor.
    static void HoldClosedDescriptors();
};

}  // namespace keelway::platform
