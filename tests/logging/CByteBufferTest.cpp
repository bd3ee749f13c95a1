// The owned payload buffer: copies never share bytes, and a failed allocation ends the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "logging/CByteBuffer.h"

namespace {

std::string Bytes(const CByteBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetLength());
}

TEST(CByteBufferTest, EmptyBufferHoldsOneZeroByte) {
    CByteBuffer buffer;
    ASSERT_NE(nullptr, buffer.GetData());
    EXPECT_EQ(0u, buffer.GetLength());
    EXPECT_EQ(0, buffer.GetData()[0]);
}

TEST(CByteBufferTest, SetDataCopiesTheBytesAndKeepsAZeroAfterThem) {
    char source[] = {'a', '\0', 'b', 'c'};
    CByteBuffer buffer;
    buffer.SetData(source, sizeof(source));
    source[0] = 'x';  // the buffer holds its own copy
    EXPECT_EQ(std::string("a\0bc", 4), Bytes(buffer));
    EXPECT_EQ(0, buffer.GetData()[4]);

    buffer.SetData(buffer.GetData() + 2, 2);  // from its own bytes
    EXPECT_EQ("bc", Bytes(buffer));
    EXPECT_STREQ("bc", reinterpret_cast<const char*>(buffer.GetData()));
}

TEST(CByteBufferTest, DataThatFitsReusesTheBytesHeld) {
    CByteBuffer buffer;
    buffer.SetData("a longer payload", 16);
    const uint8_t* held = buffer.GetData();
    buffer.SetData("short", 5);
    EXPECT_EQ(held, buffer.GetData());
    EXPECT_EQ("short", Bytes(buffer));
    EXPECT_EQ(0, buffer.GetData()[5]);
    buffer.SetData(nullptr, 3);
    EXPECT_EQ(held, buffer.GetData());
    EXPECT_EQ(std::string(3, '\0'), Bytes(buffer));
    EXPECT_EQ(17u, buffer.GetCapacity());

    buffer.SetData("a payload longer than the first one", 35);  // too few bytes held: new ones
    EXPECT_EQ("a payload longer than the first one", Bytes(buffer));
    EXPECT_EQ(36u, buffer.GetCapacity());
}

TEST(CByteBufferTest, CopiesNeverShareBytes) {
    CByteBuffer original;
    original.SetData("payload", 7);

    CByteBuffer copied(original);
    CByteBuffer assigned;
    assigned.SetData("old", 3);
    assigned = original;
    EXPECT_NE(original.GetData(), copied.GetData());
    EXPECT_NE(original.GetData(), assigned.GetData());

    original.GetData()[0] = 'P';
    EXPECT_EQ("payload", Bytes(copied));
    EXPECT_EQ("payload", Bytes(assigned));

    CByteBuffer& self = assigned;
    assigned = self;
    EXPECT_EQ("payload", Bytes(assigned));

    CByteBuffer moved(std::move(copied));
    EXPECT_EQ("payload", Bytes(moved));
}

TEST(CByteBufferTest, ReleaseFreesTheBytes) {
    CByteBuffer buffer;
    buffer.SetData("abc", 3);
    buffer.Release();
    EXPECT_EQ(nullptr, buffer.GetData());
    EXPECT_EQ(0u, buffer.GetLength());
}

void* FailAllocation(size_t) { return nullptr; }

TEST(CByteBufferTest, EmptyBuffersAllocateNothing) {
    CByteBuffer::SetAllocateFunction(&FailAllocation);  // an allocation would end this test
    CByteBuffer empty;
    empty.SetData(nullptr, 0);
    CByteBuffer copied(empty);
    CByteBuffer assigned;
    assigned = copied;
    CByteBuffer::SetAllocateFunction(nullptr);
    EXPECT_EQ(0u, empty.GetCapacity() + copied.GetCapacity() + assigned.GetCapacity());
    EXPECT_EQ(0, assigned.GetData()[0]);
}

TEST(CByteBufferDeathTest, FailedAllocationShowsTheMessageAndExitsWithFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The library's teardown is an exit handler too: it must not run while other
            // threads are inside the library.
            std::atexit([] { std::_Exit(9); });
            CByteBuffer::SetAllocateFunction(&FailAllocation);
            CByteBuffer buffer;
            buffer.SetData("payload", 7);
        },
        ::testing::ExitedWithCode(CByteBuffer::kAllocationFailedExitCode),
        "gateway Error.*Heap Alloc Failed Please Restart");
    static_assert(CByteBuffer::kAllocationFailedExitCode != 0, "a crash is never success");
}

}  // namespace
