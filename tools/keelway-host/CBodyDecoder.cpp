#include "tools/keelway-host/CBodyDecoder.h"

#include <zlib.h>

namespace keelway::host {

bool CBodyDecoder::Decode(const std::string& body, std::string* payload) const {
    switch (m_nTechnique) {
        case 0: *payload = body; return true;
        case 2: return Inflate(body, payload);
        case 3: return DecodeBase64(body, payload);
        default: return false;
    }
}

bool CBodyDecoder::Inflate(const std::string& stream, std::string* bytes) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    bytes->clear();
    unsigned char chunk[8192];
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof(chunk);
        result = inflate(&z, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) break;
        bytes->append(reinterpret_cast<char*>(chunk), sizeof(chunk) - z.avail_out);
        if (result == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
            result = Z_BUF_ERROR;  // the stream is cut short
        }
    }
    const bool complete = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return complete;
}

bool CBodyDecoder::DecodeBase64(const std::string& text, std::string* bytes) {
    bytes->clear();
    uint32_t buffer = 0;
    int bits = 0;
    size_t padding = 0;
    for (char c : text) {
        if (c == '\0') break;  // a terminating zero may travel with the text
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else if (c == '=') { ++padding; continue; }
        else if (c == '\r' || c == '\n') continue;
        else return false;
        if (padding > 0) return false;
        buffer = (buffer << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes->push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return padding <= 2;
}

}  // namespace keelway::host
