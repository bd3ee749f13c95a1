#pragma once
#include <cstddef>
#include <string>

#include "mq/MqTypes.h"

namespace keelway::mq {

// UTF-16 <-> UTF-8 and the letter-case folding of queue names.
class CMqText {
public:
    // Length of a zero-terminated wide text, looking at no more than limit characters; returns
    // limit + 1 when no terminator was found within them.
    static size_t BoundedLength(const MqWChar* text, size_t limit);
    // Converts count wide characters to UTF-8; unpaired surrogates become U+FFFD.
    static std::string ToUtf8(const MqWChar* text, size_t count);
    static std::u16string ToUtf16(const std::string& utf8);
    // ASCII letters folded to lower case; other bytes unchanged.
    static std::string FoldCase(const std::string& text);
    static bool EqualsNoCase(const std::string& a, const std::string& b);
    static bool StartsWithNoCase(const std::string& text, const std::string& prefix);
};

}  // namespace keelway::mq
