#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compression/CBase64Encoder.h"

namespace {

std::string Encode(const std::string& bytes) {
    std::string text(CBase64Encoder::EncodedLength(static_cast<uint32_t>(bytes.size())), '\0');
    uint32_t length = CBase64Encoder::Encode(reinterpret_cast<const uint8_t*>(bytes.data()),
                                             static_cast<uint32_t>(bytes.size()), text.data());
    EXPECT_EQ(text.size(), length);
    return text;
}

TEST(Base64EncoderTest, EncodesEveryLengthOfTheLastGroup) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"abc", "YWJj"},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0", 1), "AA=="},
        {std::string("\0\0", 2), "AAA="},
        {"\xFB\xFF", "+/8="},
        {"\xFF\xFE\xFD", "//79"},
        {"\x03\xE0\x3F", "A+A/"},  // both high characters from the middle of a group
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, Encode(c.bytes)) << c.text;
}

TEST(Base64EncoderTest, LengthIsFourCharactersPerStartedGroupOfThree) {
    const std::pair<uint32_t, uint64_t> cases[] = {
        {0, 0}, {1, 4}, {2, 4}, {3, 4}, {4, 8}, {6144, 8192}, {6145, 8196},
        {0xFFFFFFFFu, 5726623060ull},  // does not wrap at 32 bits
    };
    for (const auto& [length, expected] : cases) {
        EXPECT_EQ(expected, CBase64Encoder::EncodedLength(length)) << length;
    }
}

TEST(Base64EncoderTest, LongInputHasNoLineBreaks) {
    std::string text = Encode(std::string(6144, '\x7F'));
    EXPECT_EQ(8192u, text.size());
    EXPECT_EQ(std::string::npos, text.find_first_of("\r\n="));
}

}  // namespace
