// The two log places below the current directory, spelled with the platform's separator:
// <cwd>\ZAZLogs\ for the error log and <cwd>\YYYYMMDDException.txt for the exception log.
#include <gtest/gtest.h>

#include <string>

#include "drainers/CExceptionLog.h"
#include "logging/CErrorLogger.h"
#include "logging/CUtilityManager.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/HostText.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessPaths.h"

using namespace keelway::platform;

namespace {

// Runs each test inside a temporary directory of its own. The current directory and the clock
// belong to the whole process, so TearDown puts both back for the tests that follow.
class Win32LogPaths : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FileSystem::CurrentDirectory(m_previous));
        m_root = PrivateFiles::MakeTemporaryDirectory("keelway-paths-");
        ASSERT_FALSE(m_root.empty());
        ASSERT_TRUE(ProcessPaths::ChangeCurrentDirectory(m_root));
        // Read back from the system and not taken from m_root, because the expected paths need the
        // spelling that the system itself reports.
        ASSERT_TRUE(FileSystem::CurrentDirectory(m_cwd));
    }
    void TearDown() override {
        // Has to come before RemoveTree: Windows does not remove a directory that is some
        // process's current one.
        ProcessPaths::ChangeCurrentDirectory(m_previous);
        Clock::UseSystem();
        PrivateFiles::RemoveTree(m_root);
    }
    std::string m_previous, m_root, m_cwd;
};

TEST_F(Win32LogPaths, ErrorLogDirectoryIsZAZLogsWithBackslashes) {
    CUtilityManager manager;
    manager.PrepareErrorLog();
    char path[CUtilityManager::kDataLogDirPathBytes] = {};
    ASSERT_EQ(0, manager.GetDataLogDirPath(path));
    EXPECT_EQ(std::string(path), m_cwd + "\\ZAZLogs\\");
    EXPECT_EQ(std::string(path).find('/'), std::string::npos);
    EXPECT_TRUE(PrivateFiles::IsDirectory(m_cwd + "\\ZAZLogs"));
}

TEST_F(Win32LogPaths, ExceptionLogIsTheDatedFileInTheCurrentDirectory) {
    LocalTime at;
    at.year = 2026;
    at.month = 1;
    at.day = 31;
    // With the clock fixed, the file name is known: month 1 is padded to two digits, giving
    // 20260131.
    Clock::SetFixed(at, 0);
    EXPECT_EQ(CExceptionLog::FilePath(), m_cwd + "\\20260131Exception.txt");
    CExceptionLog::AppendLine("09 : 05 : 07 | line\r\n");
    std::string bytes;
    ASSERT_TRUE(PrivateFiles::ReadWholeFile(m_cwd + "\\20260131Exception.txt", &bytes));
    // The line ending comes back as written, with no second carriage return added by text
    // translation.
    EXPECT_EQ(bytes, "09 : 05 : 07 | line\r\n");
}

// The host names its log in its ANSI code page (cp1252 in the test prefix): the file carries the
// letter the byte stands for there, not a replacement character.
TEST_F(Win32LogPaths, AConfiguredLogNameInTheAnsiCodePageNamesItsFileWithItsLetters) {
    ASSERT_EQ(HostText::NarrowToFileName("\xE9"), "\xC3\xA9") << "the Wine prefix runs with another ANSI code page";
    LocalTime at;
    at.year = 2026;
    at.month = 1;
    at.day = 31;
    at.hour = 9;
    at.minute = 5;
    Clock::SetFixed(at, 0);
    CUtilityManager manager;
    manager.PrepareErrorLog();
    uint32_t startup = 0;
    ASSERT_EQ(0, manager.SetStartupTime(&startup));
    char field[26] = "caf\xE9.txt";
    ASSERT_EQ(0, manager.SetErrorLogFileName(field));
    const std::string stamp = manager.GetErrorLogger()->GetLogFileName().substr(0, 13);
    EXPECT_EQ(manager.GetErrorLogger()->GetLogFileName(), stamp + "caf\xE9.txt");  // the host's bytes
    EXPECT_TRUE(PrivateFiles::IsFile(m_cwd + "\\ZAZLogs\\" + stamp + "caf\xC3\xA9.txt"));
}

}  // namespace
