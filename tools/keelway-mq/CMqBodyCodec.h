#pragma once
#include <string>

namespace keelway::mqtool {

// Message bodies as Keelway's compression techniques make them: 0 unchanged, 2 a zlib stream,
// 3 Base64 text.
class CMqBodyCodec {
public:
    // Standard Base64 with padding, no line breaks.
    static std::string EncodeBase64(const std::string& bytes);
    // Skips line breaks and blanks, ends at a zero byte; false on any other stray character.
    static bool DecodeBase64(const std::string& text, std::string* bytes);
    // Inflates a zlib stream; false when it is not one (or is cut short).
    static bool Inflate(const std::string& stream, std::string* bytes);
};

}  // namespace keelway::mqtool
