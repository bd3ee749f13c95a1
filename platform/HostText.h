#pragma once
#include <cstddef>
#include <string>

namespace keelway::platform {

// The host's narrow texts turned into the platform's wide ones (UTF-16): the narrow texts are
// UTF-8 on POSIX and in the process's ANSI code page on Windows, as a Windows host writes them.
class HostText {
public:
    // Converts szText (null: empty) into at most nCapacity - 1 UTF-16 code units and a zero; a
    // character that does not fit whole is left out. Bytes that do not decode become U+FFFD on
    // POSIX and the code page's own replacement on Windows.
    // REQUIRES: wszOut holds nCapacity code units, nCapacity >= 1.
    static void NarrowToWide(const char* szText, char16_t* wszOut, size_t nCapacity);
    // A host's narrow text (null: empty) as the platform layer's file names are spelt (UTF-8):
    // unchanged on POSIX, converted from the ANSI code page on Windows.
    static std::string NarrowToFileName(const char* szText);
};

}  // namespace keelway::platform
