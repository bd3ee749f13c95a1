#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "PlatformErrorNumbers.h"
#include "platform/AppendFile.h"
#include "platform/ChildProcess.h"
#include "platform/FileSystem.h"
#include "platform/PrivateFiles.h"
#include "platform/SystemError.h"

namespace fs = std::filesystem;
using keelway::platform::AppendFile;
using keelway::platform::FileSystem;
using keelway::platform::SystemError;
using CreateResult = FileSystem::CreateResult;

namespace {

// Each test works in a fresh directory of its own and leaves it as the current directory
// for its run, so paths relative to the current directory land inside it.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_previous = fs::current_path();
        m_dir = fs::temp_directory_path() /
                ("keelway-platform-" + std::to_string(fs::hash_value(m_previous)) + "-" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        fs::current_path(m_dir);
    }
    void TearDown() override {
        fs::current_path(m_previous);
        fs::remove_all(m_dir);
    }
    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }

    static std::string ReadAll(const std::string& path) {
        std::string text;
        if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
            char buffer[4096];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
            std::fclose(file);
        }
        return text;
    }
    static void WriteAll(const std::string& path, const std::string& text) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

    fs::path m_previous;
    fs::path m_dir;
};

TEST_F(FileSystemTest, CurrentDirectoryIsTheWorkingDirectoryWithoutTrailingSeparator) {
    std::string current;
    ASSERT_TRUE(FileSystem::CurrentDirectory(current));
    EXPECT_EQ(fs::path(current), fs::canonical(m_dir));
    EXPECT_NE(current.back(), FileSystem::kSeparator);
}

TEST_F(FileSystemTest, CreateDirectoryTellsCreatedFromAlreadyExists) {
    const std::string logs = PathOf("ZAZLogs");
    EXPECT_EQ(FileSystem::CreateDirectory(logs), CreateResult::Created);
    EXPECT_TRUE(fs::is_directory(logs));
    EXPECT_EQ(FileSystem::CreateDirectory(logs), CreateResult::AlreadyExists);
    EXPECT_EQ(FileSystem::CreateDirectory(logs + "/"), CreateResult::AlreadyExists);
    EXPECT_EQ(0700, keelway::platform::PrivateFiles::Permissions(logs));
}

TEST_F(FileSystemTest, AppendedFilesAreOwnerOnlyAndNeverReachedThroughALink) {
    const std::string path = PathOf("20260101Exception.txt");
    ASSERT_TRUE(FileSystem::AppendToFile(path, "line\r\n"));
    EXPECT_EQ(0600, keelway::platform::PrivateFiles::Permissions(path));
    WriteAll(PathOf("target"), "kept");
    std::error_code linkError;
    fs::create_symlink(PathOf("target"), PathOf("planted.txt"), linkError);
    if (linkError) GTEST_SKIP() << "no link can be made here: " << linkError.message();
    EXPECT_FALSE(FileSystem::AppendToFile(PathOf("planted.txt"), "redirected"));
    AppendFile file;
    EXPECT_FALSE(file.Open(PathOf("planted.txt")));
    EXPECT_EQ(ReadAll(PathOf("target")), "kept");
}

// A replacement is written to a fresh file beside the name, never through a link planted where
// that file goes (the statistics' textfile directory may be shared), then renamed over it.
TEST_F(FileSystemTest, ReplacedFilesAreNeverWrittenThroughALinkAtTheirTemporaryName) {
    using keelway::platform::PrivateFiles;
    const std::string path = PathOf("keelway.prom");
    ASSERT_TRUE(PrivateFiles::ReplaceFile(path, "first\n"));
    WriteAll(PathOf("target"), "kept");
    std::error_code linkError;
    const std::string temporary = path + ".new" + std::to_string(keelway::platform::ChildProcess::CurrentProcessId());
    fs::create_symlink(PathOf("target"), temporary, linkError);
    if (linkError) GTEST_SKIP() << "no link can be made here: " << linkError.message();
    ASSERT_TRUE(PrivateFiles::ReplaceFile(path, "second\n"));
    EXPECT_EQ(ReadAll(PathOf("target")), "kept");
    EXPECT_EQ(ReadAll(path), "second\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    EXPECT_EQ(0600, PrivateFiles::Permissions(path));
}

TEST_F(FileSystemTest, CreateDirectoryFailsWithTheErrorNumber) {
    struct Case {
        const char* what;
        std::string path;
        uint32_t errorNumber;
    };
    WriteAll(PathOf("plain"), "x");
    fs::create_directory(PathOf("real"));
    std::error_code linkError;
    fs::create_directory_symlink(PathOf("real"), PathOf("link"), linkError);
    fs::create_directory(PathOf("theirs"));
    // Another user's directory, where this process may hand it to one (as root).
    const bool chowned =
        keelway::platform::ChildProcess::Run({"/bin/chown", "nobody", PathOf("theirs")}, {}) == 0;
    std::vector<Case> cases = {
        {"missing parent", PathOf("missing/child"), kErrorPathNotFound},
        {"a file holds the name", PathOf("plain"), kErrorNameTaken},
    };
    fs::create_directory(PathOf("open"));
    fs::permissions(PathOf("open"), fs::perms::all);
    fs::create_directory_symlink(PathOf("open"), PathOf("link-to-open"), linkError);
    fs::create_symlink(PathOf("plain"), PathOf("link-to-file"), linkError);
    fs::create_symlink(PathOf("nowhere"), PathOf("dangling"), linkError);
    if (!linkError) {  // where links can be made
        cases.push_back({"a link to a directory others may write", PathOf("link-to-open"), kErrorIsALink});
        cases.push_back({"the same with a trailing separator", PathOf("link-to-open") + "/", kErrorIsALink});
        cases.push_back({"a link to a file", PathOf("link-to-file"), kErrorIsALink});
        cases.push_back({"a link that leads nowhere", PathOf("dangling"), kErrorIsALink});
    }
    if (chowned) cases.push_back({"a directory of another user", PathOf("theirs"), kErrorNotTheOwner});
    for (const Case& c : cases) {
        uint32_t errorNumber = 0;
        std::string reason;
        EXPECT_EQ(FileSystem::CreateDirectory(c.path, &errorNumber, &reason), CreateResult::Failed) << c.what;
        EXPECT_EQ(errorNumber, c.errorNumber) << c.what;
        EXPECT_FALSE(reason.empty()) << c.what;
    }
}

// A site may put its log directory on another volume through a link of its own: followed
// when nobody else could have chosen or can change where it leads.
TEST_F(FileSystemTest, CreateDirectoryFollowsALinkOfThisUserToAPrivateDirectory) {
    fs::create_directory(PathOf("volume"));
    fs::permissions(PathOf("volume"), fs::perms::owner_all);
    std::error_code linkError;
    fs::create_directory_symlink(PathOf("volume"), PathOf("ZAZLogs"), linkError);
    if (linkError) GTEST_SKIP() << "no link can be made here: " << linkError.message();
    EXPECT_EQ(FileSystem::CreateDirectory(PathOf("ZAZLogs")), CreateResult::AlreadyExists);
    EXPECT_TRUE(FileSystem::IsOwnDirectory(PathOf("ZAZLogs") + "/"));
}

TEST_F(FileSystemTest, AppendToFileCreatesTheFileThenAppends) {
    const std::string path = PathOf("20260101Exception.txt");
    EXPECT_FALSE(FileSystem::Exists(path));
    ASSERT_TRUE(FileSystem::AppendToFile(path, "first\r\n"));
    EXPECT_TRUE(FileSystem::Exists(path));
    ASSERT_TRUE(FileSystem::AppendToFile(path, "second\r\n"));
    EXPECT_EQ(ReadAll(path), "first\r\nsecond\r\n");
    EXPECT_FALSE(FileSystem::AppendToFile(PathOf("missing/x.txt"), "lost"));
}

TEST_F(FileSystemTest, AppendFileNeverTruncatesWhatIsThere) {
    const std::string path = PathOf("log.txt");
    WriteAll(path, "old line\r\n");
    AppendFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_TRUE(file.IsOpen());
    ASSERT_TRUE(file.Write("new line\r\n", 10));
    EXPECT_TRUE(file.Flush());
    // Written bytes are visible to readers at once, before the file is closed.
    EXPECT_EQ(ReadAll(path), "old line\r\nnew line\r\n");
    file.Close();
    EXPECT_FALSE(file.IsOpen());

    ASSERT_TRUE(file.Open(path));  // reopening appends too
    ASSERT_TRUE(file.Write("third\r\n", 7));
    file.Close();
    EXPECT_EQ(ReadAll(path), "old line\r\nnew line\r\nthird\r\n");
}

TEST_F(FileSystemTest, TwoAppendFilesOnOneFileKeepEveryLine) {
    const std::string path = PathOf("shared.txt");
    AppendFile first, second;
    ASSERT_TRUE(first.Open(path));
    ASSERT_TRUE(second.Open(path));
    ASSERT_TRUE(first.Write("a\n", 2));
    ASSERT_TRUE(second.Write("b\n", 2));
    ASSERT_TRUE(first.Write("c\n", 2));
    EXPECT_EQ(ReadAll(path), "a\nb\nc\n");
}

TEST_F(FileSystemTest, FailedOpenLeavesTheErrorNumberAndClosedFileRefusesWrites) {
    AppendFile file;
    EXPECT_FALSE(file.Open(PathOf("missing/log.txt")));
    EXPECT_EQ(SystemError::LastErrorNumber(), kErrorPathNotFound);
    EXPECT_FALSE(SystemError::Describe(kErrorPathNotFound).empty());
    EXPECT_NE(SystemError::Describe(kErrorPathNotFound), SystemError::Describe(kErrorAccessDenied));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_FALSE(file.Flush());
}

}  // namespace
