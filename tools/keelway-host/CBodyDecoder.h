#pragma once
#include <cstdint>
#include <string>

namespace keelway::host {

// Turns a delivered message body back into the host's payload, by the compression technique of
// the run: 0 the body is the payload, 2 a zlib stream of it, 3 its Base64 text.
class CBodyDecoder {
public:
    explicit CBodyDecoder(int16_t technique) : m_nTechnique(technique) {}

    // false when the body is not what the technique makes (not a complete zlib stream, not
    // Base64) or the technique is unknown.
    bool Decode(const std::string& body, std::string* payload) const;

    static bool Inflate(const std::string& stream, std::string* bytes);
    static bool DecodeBase64(const std::string& text, std::string* bytes);

private:
    int16_t m_nTechnique;
};

}  // namespace keelway::host
