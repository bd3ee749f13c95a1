// The Win32 platform classes that the shared platform tests leave out: paths, private files, file
// locks, the host's identity and child processes.
#include <gtest/gtest.h>

#include <string>

#include <windows.h>
#undef CreateDirectory  // windows.h maps these names to the A or W calls
#undef CreateFile

#include "platform/AppendFile.h"
#include "platform/Clock.h"
#include "platform/ChildProcess.h"
#include "platform/FileSystem.h"
#include "platform/FileLock.h"
#include "platform/HostIdentity.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessPaths.h"

using namespace keelway::platform;

namespace {

// Runs the Win32 platform classes against the real system: files, links, locks, addresses, a child
// process and the clock. Tests that touch the disk build a fresh temporary root, work below it and
// remove it at the end, closing locks and deleting the directory link first. Path, link and
// address rules are kept as tables of cases whose failure text names the row. Where the system
// cannot make symbolic links, the link test cleans up and skips its second half.
TEST(Win32Paths, AbsolutePathsAndDirectories) {
    struct Case {
        const char* path;
        bool absolute;
        const char* directory;
    };
    // The directory of a file in a drive's root keeps its backslash, since "C:" alone means the
    // current directory of that drive. For the same reason "C:relative" is not absolute. A name
    // without a directory part gives ".", and forward slashes are accepted and kept as written.
    const Case cases[] = {
        {"C:\\Srv\\Keelway64.dll", true, "C:\\Srv"},
        {"C:\\Keelway64.dll", true, "C:\\"},
        {"\\\\server\\share\\x.dll", true, "\\\\server\\share"},
        {"Z:/tmp/run/bin/keelway-host.exe", true, "Z:/tmp/run/bin"},
        {"bin\\Keelway64.dll", false, "bin"},
        {"C:relative", false, "."},
        {"Keelway64.dll", false, "."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProcessPaths::IsAbsolute(c.path), c.absolute) << c.path;
        EXPECT_EQ(ProcessPaths::DirectoryOf(c.path), c.directory) << c.path;
    }
}

TEST(Win32PrivateFiles, DirectoriesFilesAndTheirRemoval) {
    const std::string root = PrivateFiles::MakeTemporaryDirectory("keelway-win32-");
    ASSERT_FALSE(root.empty());
    const std::string deep = root + "\\a\\b";
    ASSERT_TRUE(PrivateFiles::CreateDirectories(deep));
    EXPECT_TRUE(PrivateFiles::IsDirectory(deep));
    // Creating is exclusive: the second call on the same name must report AlreadyExists, not open
    // the file again.
    EXPECT_EQ(PrivateFiles::CreateFile(deep + "\\one.txt"), PrivateFiles::CreateResult::Created);
    EXPECT_EQ(PrivateFiles::CreateFile(deep + "\\one.txt"), PrivateFiles::CreateResult::AlreadyExists);
    // The length of 8 covers the embedded zero. Together with \r\n it shows that bytes are written
    // and read without text translation.
    ASSERT_TRUE(PrivateFiles::WriteWholeFile(deep + "\\two.txt", std::string("bytes\0\r\n", 8)));
    std::string read;
    ASSERT_TRUE(PrivateFiles::ReadWholeFile(deep + "\\two.txt", &read));
    EXPECT_EQ(read, std::string("bytes\0\r\n", 8));
    // Names come back without their directory, and one.txt is expected before two.txt.
    EXPECT_EQ(PrivateFiles::ListFiles(deep, ".txt"), (std::vector<std::string>{"one.txt", "two.txt"}));
    // Device and number together identify a file. The two paths differ only in their separators
    // and must lead to the same pair.
    uint64_t device1 = 0, number1 = 0, device2 = 0, number2 = 0;
    ASSERT_TRUE(PrivateFiles::Identity(deep + "\\one.txt", &device1, &number1));
    ASSERT_TRUE(PrivateFiles::Identity(root + "/a/b/one.txt", &device2, &number2));
    EXPECT_EQ(device1, device2);
    EXPECT_EQ(number1, number2);
    EXPECT_TRUE(PrivateFiles::RemoveFile(deep + "\\one.txt"));
    EXPECT_TRUE(PrivateFiles::RemoveFile(deep + "\\one.txt"));  // gone already: still true
    // The root still holds a\b\two.txt, so this removes a tree that is not empty.
    EXPECT_TRUE(PrivateFiles::RemoveTree(root));
    EXPECT_FALSE(PrivateFiles::IsDirectory(root));
}

// The cases of the shared file system tests whose links std::filesystem cannot make with
// mingw-w64: links made with the system's own call, where it makes them.
TEST(Win32FileSystem, LinksAreNeverFollowedAndOtherNamesFailWithTheirErrorNumbers) {
    const std::string root = PrivateFiles::MakeTemporaryDirectory("keelway-win32-");
    ASSERT_FALSE(root.empty());
    // The content is the witness for the link checks below: had a write followed the link, "kept"
    // would have changed.
    ASSERT_TRUE(PrivateFiles::WriteWholeFile(root + "\\target", "kept"));
    ASSERT_TRUE(PrivateFiles::WriteWholeFile(root + "\\plain", "x"));
    ASSERT_TRUE(PrivateFiles::CreateDirectories(root + "\\real"));
    EXPECT_TRUE(FileSystem::IsOwnDirectory(root + "\\real"));
    EXPECT_FALSE(FileSystem::IsOwnDirectory(root + "\\plain"));

    struct Case {
        const char* what;
        std::string path;
        uint32_t errorNumber;
        bool link;
    };
    // The link rows expect ERROR_CANT_RESOLVE_FILENAME and not ERROR_ALREADY_EXISTS, so a caller
    // can tell a link from an ordinary file holding the name. The trailing separator must not
    // change that, although it usually makes a path lead through the link.
    const Case cases[] = {
        {"missing parent", root + "\\missing\\child", ERROR_PATH_NOT_FOUND, false},
        {"a file holds the name", root + "\\plain", ERROR_ALREADY_EXISTS, false},
        {"a link to a directory holds the name", root + "\\link", ERROR_CANT_RESOLVE_FILENAME, true},
        {"the same with a trailing separator", root + "\\link\\", ERROR_CANT_RESOLVE_FILENAME, true},
    };
    // Runs one half of the table. The link rows make sense only after the links exist.
    auto check = [&](bool links) {
        for (const Case& c : cases) {
            if (c.link != links) continue;
            uint32_t errorNumber = 0;
            EXPECT_EQ(FileSystem::CreateDirectory(c.path, &errorNumber), FileSystem::CreateResult::Failed) << c.what;
            EXPECT_EQ(errorNumber, c.errorNumber) << c.what;
        }
    };
    // Comes before the links are tried, so these rows are checked even where the test is skipped
    // later.
    check(false);

    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    ::CreateSymbolicLinkA((root + "\\planted.txt").c_str(), (root + "\\target").c_str(), kUnprivileged);
    ::CreateSymbolicLinkA((root + "\\link").c_str(), (root + "\\real").c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged);
    // Wine answers success and makes nothing; Windows may want a right for it: then skip.
    for (const char* name : {"\\planted.txt", "\\link"}) {
        // Reads the attributes of the link itself, not of its target, which is why the reparse bit
        // can tell a real link from an ordinary file.
        const DWORD attributes = ::GetFileAttributesA((root + name).c_str());
        // INVALID_FILE_ATTRIBUTES has all bits set, so a missing name would pass the reparse test
        // if it were not ruled out first.
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            // GTEST_SKIP leaves the test at once, so the tree has to go before it.
            PrivateFiles::RemoveTree(root);
            GTEST_SKIP() << "symbolic links cannot be made here";
        }
    }
    EXPECT_FALSE(FileSystem::AppendToFile(root + "\\planted.txt", "redirected"));
    AppendFile file;
    EXPECT_FALSE(file.Open(root + "\\planted.txt"));
    std::string kept;
    ASSERT_TRUE(PrivateFiles::ReadWholeFile(root + "\\target", &kept));
    EXPECT_EQ(kept, "kept");
    check(true);
    // The link points to a real directory and is still not accepted as one, unlike "real" itself
    // above.
    EXPECT_FALSE(FileSystem::IsOwnDirectory(root + "\\link"));
    ::RemoveDirectoryA((root + "\\link").c_str());
    EXPECT_TRUE(PrivateFiles::RemoveTree(root));
}

TEST(Win32FileLock, TwoLocksOnOneFileExcludeEachOther) {
    const std::string root = PrivateFiles::MakeTemporaryDirectory("keelway-win32-");
    ASSERT_FALSE(root.empty());
    // Two objects, each with its own opening of the file, must exclude each other even inside one
    // process.
    FileLock first, second;
    ASSERT_TRUE(first.Open(root + "\\queue.lock"));
    ASSERT_TRUE(second.Open(root + "\\queue.lock"));
    ASSERT_TRUE(first.Lock());
    // TryLock reports the refusal as false, which lets a single thread test the conflict.
    EXPECT_FALSE(second.TryLock());
    first.Unlock();
    EXPECT_TRUE(second.TryLock());
    // This one still holds the lock when it closes. Both are closed before the tree is removed, as
    // Windows can refuse to delete a file that is open.
    second.Close();
    first.Close();
    EXPECT_TRUE(PrivateFiles::RemoveTree(root));
}

TEST(Win32HostIdentity, NameAndAddresses) {
    EXPECT_FALSE(HostIdentity::HostName().empty());
    struct Case {
        const char* text;
        bool valid;
        const char* normalized;
        bool loopback;
    };
    // Brackets are dropped and IPv6 is shortened, so "0:0::1" becomes "::1". An IPv4 loopback
    // address mapped into IPv6 counts as loopback too. A host name is not looked up, and three
    // number groups are no address.
    const Case cases[] = {
        {"127.0.0.1", true, "127.0.0.1", true},     {"10.0.0.5", true, "10.0.0.5", false},
        {"[::1]", true, "::1", true},               {"0:0::1", true, "::1", true},
        {"::ffff:127.1.2.3", true, "::ffff:127.1.2.3", true},
        {"localhost", false, "", false},            {"10.0.0", false, "", false},
    };
    for (const Case& c : cases) {
        std::string normalized;
        bool loopback = false;
        EXPECT_EQ(HostIdentity::ParseAddress(c.text, &normalized, &loopback), c.valid) << c.text;
        // For refused texts only the return value is checked; the outputs carry no promise.
        if (!c.valid) continue;
        EXPECT_EQ(normalized, c.normalized) << c.text;
        EXPECT_EQ(loopback, c.loopback) << c.text;
    }
}

TEST(Win32ChildProcess, RunsAProgramWithItsOutputInAFile) {
    const std::string root = PrivateFiles::MakeTemporaryDirectory("keelway-win32-");
    ASSERT_FALSE(root.empty());
    // The message-box program sits beside this one; its payload allocation fails on purpose.
    const std::string program = ProcessPaths::DirectoryOf(ProcessPaths::ExecutablePath()) + "\\keelway_message_box.exe";
    ChildProcess::Options options;
    options.stdoutPath = root + "\\out.txt";
    // 1 is the program's own exit code, passed through, so a failing program is the expected
    // result here.
    EXPECT_EQ(ChildProcess::Run({program}, options), 1);
    std::string output;
    ASSERT_TRUE(PrivateFiles::ReadWholeFile(options.stdoutPath, &output));
    EXPECT_EQ(output, "allocating\n");
    // A program that cannot be started gives -1, distinct from the exit code 1 above.
    EXPECT_EQ(ChildProcess::Run({root + "\\missing.exe"}, options), -1);
    EXPECT_TRUE(PrivateFiles::RemoveTree(root));
}

// A time zone in the C runtime's TZ moves neither reading: file names and lines agree.
TEST(Win32Clock, ToLocalAndNowTellTheSameLocalTimeWhateverTzSays) {
    // Names a zone seven hours ahead of UTC. A reading that went through the C runtime's zone
    // would follow it, while one from the system's zone would not, and the two would differ.
    ASSERT_EQ(::_putenv_s("TZ", "XYZ-7"), 0);
    ::_tzset();
    bool same = false;
    // If the first reading falls at 09:05:59 and the second at 09:06:00, the minutes differ with
    // nothing wrong; another try settles it.
    for (int attempt = 0; attempt < 3 && !same; ++attempt) {  // a minute may turn between the two
        const LocalTime now = Clock::Now();
        const LocalTime converted = Clock::ToLocal(Clock::SecondsSince1970());
        // Seconds are left out of the comparison, since they may move on between the two readings.
        same = now.year == converted.year && now.month == converted.month && now.day == converted.day &&
               now.hour == converted.hour && now.minute == converted.minute;
    }
    ::_putenv_s("TZ", "");
    ::_tzset();
    // Checked after TZ has been cleared, so the setting does not reach later tests whatever the
    // result.
    EXPECT_TRUE(same);
}

}  // namespace
