#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Console.h"

using keelway::platform::Console;

namespace {

TEST(Console, WriteStdoutWritesTheTextAsItIs) {
    ::testing::internal::CaptureStdout();
    Console::WriteStdout("error log fle name is x.txt\r\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "error log fle name is x.txt\r\n");
}

TEST(Console, MessageBoxWritesCaptionAndTextAsOneLineOnStandardError) {
    ::testing::internal::CaptureStderr();
    Console::MessageBox("gateway Error", "Heap Alloc Failed Please Restart");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "gateway Error: Heap Alloc Failed Please Restart\n");
}

TEST(ConsoleDeathTest, ExitProcessEndsTheProcessWithTheCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(Console::ExitProcess(3), ::testing::ExitedWithCode(3), "");
}

TEST(ConsoleDeathTest, ExitProcessAtOnceRunsNoExitHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] { std::_Exit(7); });  // would turn the code into 7
            Console::ExitProcessAtOnce(3);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
