#pragma once
#include <cstddef>
#include <string>

#include "mq/MqTypes.h"

// Text helpers of the queue layer: keys and paths stripped of white space, and the narrow
// texts of the program turned into the queue manager's wide texts.
class CQueueText {
public:
    // The text without white space (blank, tab, new line, carriage return, form feed,
    // vertical tab) at both ends.
    static std::string Strip(const char* szText);
    // true when szNeedle occurs in szText (exact, case-sensitive). Null never contains.
    static bool Contains(const char* szText, const char* szNeedle);
    // Copies at most nSize - 1 characters of szText and a terminating zero into szOut; the rest
    // of szOut is left as it was. Null text copies as empty. REQUIRES: nSize >= 1.
    static void CopyText(char* szOut, size_t nSize, const char* szText);
    // Converts a narrow text of the host (UTF-8 on POSIX, the ANSI code page on Windows) into at
    // most nCapacity - 1 wide characters and a zero (platform::HostText).
    // REQUIRES: wszOut holds nCapacity characters, nCapacity >= 1.
    static void NarrowToWide(const char* szText, keelway::mq::MqWChar* wszOut, size_t nCapacity);
};
