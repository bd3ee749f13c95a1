#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "compression/CCompressionLibrary.h"

namespace {

using Library = CCompressionLibrary;

TEST(CompressionLibraryTest, InstanceOnlyBetweenInitialiseAndShutdown) {
    Library library;
    EXPECT_EQ(nullptr, library.CreateInstance());
    library.Initialise();
    library.Initialise();
    Library::Handle instance = library.CreateInstance();
    ASSERT_NE(nullptr, instance);

    const std::string text = "one payload, one stream";
    uint8_t* output = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(Library::kResultSuccess,
              library.Compress(instance, reinterpret_cast<const uint8_t*>(text.data()),
                               static_cast<uint32_t>(text.size()), &output, &length,
                               Library::kEndOfData));
    std::vector<char> back(text.size());
    uLongf backLength = static_cast<uLongf>(back.size());
    ASSERT_EQ(Z_OK, uncompress(reinterpret_cast<Bytef*>(back.data()), &backLength, output, length));
    EXPECT_EQ(text, std::string(back.data(), backLength));
    library.FreeBuffer(output);

    library.Shutdown();  // one Initialise still stands
    EXPECT_EQ(Library::kResultSuccess,
              library.Compress(instance, nullptr, 0, &output, &length, Library::kEndOfData));
    library.FreeBuffer(output);
    library.Shutdown();
    library.Shutdown();  // unmatched: must not count below zero
    library.Initialise();
    library.Shutdown();
    EXPECT_EQ(Library::kResultNotInitialised,
              library.Compress(instance, nullptr, 0, &output, &length, Library::kEndOfData));
    EXPECT_EQ(nullptr, output);
    EXPECT_EQ(0u, length);
    library.DestroyInstance(instance);
}

TEST(CompressionLibraryTest, BadArgumentsGiveTheirResultCodes) {
    Library library;
    library.Initialise();
    Library::Handle instance = library.CreateInstance();
    ASSERT_NE(nullptr, instance);
    uint8_t input[4] = {1, 2, 3, 4};
    uint8_t* output = input;
    uint32_t length = 9;
    EXPECT_EQ(Library::kResultInvalidHandle,
              library.Compress(nullptr, input, 4, &output, &length, Library::kEndOfData));
    EXPECT_EQ(nullptr, output);
    EXPECT_EQ(0u, length);
    EXPECT_EQ(Library::kResultInvalidArgument,
              library.Compress(instance, input, 4, nullptr, &length, Library::kEndOfData));
    EXPECT_EQ(Library::kResultInvalidArgument,
              library.Compress(instance, input, 4, &output, nullptr, Library::kEndOfData));
    EXPECT_EQ(Library::kResultInvalidArgument,
              library.Compress(instance, nullptr, 4, &output, &length, Library::kEndOfData));
    EXPECT_EQ(Library::kResultInvalidArgument,
              library.Compress(instance, input, 4, &output, &length, 0));
    library.DestroyInstance(instance);
    library.Shutdown();
}

TEST(CompressionLibraryTest, EveryResultCodeHasItsOwnDescriptionCutToCapacity) {
    Library library;
    std::set<std::string> seen;
    for (int16_t code = Library::kResultSuccess; code <= Library::kResultUnexpected; ++code) {
        char text[256];
        library.DescribeResult(nullptr, code, text, sizeof(text));
        EXPECT_GT(std::strlen(text), 10u) << code;
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
    char text[256];
    library.DescribeResult(nullptr, 999, text, sizeof(text));
    EXPECT_STREQ("Unknown compression library result code 999.", text);

    char small[6];
    std::memset(small, '#', sizeof(small));
    library.DescribeResult(nullptr, Library::kResultOutOfMemory, small, 5);
    EXPECT_STREQ("Not ", small);
    EXPECT_EQ('#', small[5]);
    small[0] = '#';
    library.DescribeResult(nullptr, Library::kResultOutOfMemory, small, 0);
    EXPECT_EQ('#', small[0]);
}

}  // namespace
