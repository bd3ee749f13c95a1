#pragma once
#include <amqp.h>

#include <string>

namespace keelway::mq {

// Texts to and from librabbitmq's byte spans. A span made by Of points into the text and lives
// no longer than it.
class CMqAmqpBytes {
public:
    static amqp_bytes_t Of(const std::string& text) {
        amqp_bytes_t bytes;
        bytes.len = text.size();
        bytes.bytes = const_cast<char*>(text.data());
        return bytes;
    }
    static std::string Text(amqp_bytes_t bytes) {
        return bytes.bytes == nullptr ? std::string() : std::string(static_cast<const char*>(bytes.bytes), bytes.len);
    }
};

}  // namespace keelway::mq
