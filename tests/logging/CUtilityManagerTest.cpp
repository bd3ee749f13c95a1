// The utility manager: log directory, display of a record, the settings and refused names.
#include "LoggingTestSupport.h"

#include <cstring>
#include <new>
#include <fstream>

#include "logging/ErrorDisplayInfo.h"
#include "logging/IErrorRenderer.h"
#include "platform/FileSystem.h"

namespace logging_test {
namespace {

using keelway::platform::FileSystem;
using UtilityManagerTest = LoggingTest;

class RecordingRenderer : public IErrorRenderer {
public:
    explicit RecordingRenderer(int16_t result) : m_result(result) {}
    int16_t RenderErrorInformation(const ErrorDisplayInfo* pRecord, int32_t nLength) override {
        lengths.push_back(nLength);
        const auto* bytes = reinterpret_cast<const uint8_t*>(pRecord);
        records.emplace_back(bytes, bytes + nLength);
        return m_result;
    }
    std::vector<int32_t> lengths;
    std::vector<std::vector<uint8_t>> records;

private:
    int16_t m_result;
};

TEST_F(UtilityManagerTest, LogDirectoryIsTheCurrentDirectoryFollowedByZAZLogs) {
    CreateManager();
    char path[CUtilityManager::kDataLogDirPathBytes] = {};
    ASSERT_EQ(0, m_manager->GetDataLogDirPath(path));
    std::string cwd;
    ASSERT_TRUE(FileSystem::CurrentDirectory(cwd));
    EXPECT_EQ(cwd + FileSystem::kSeparator + "ZAZLogs" + FileSystem::kSeparator, path);
    EXPECT_TRUE(std::filesystem::is_directory("ZAZLogs"));
    EXPECT_EQ(std::vector<std::string>{DefaultName()}, LogFiles());
    EXPECT_EQ(-1, m_manager->GetDataLogDirPath(nullptr));

    // A second attach finds the directory in place: no failure.
    DestroyManager();
    CreateManager();
}

TEST_F(UtilityManagerTest, UnusableLogDirectoryLosesLinesQuietly) {
    std::ofstream("ZAZLogs") << "a file where the directory belongs";
    m_manager = std::make_unique<CUtilityManager>();
    g_pcUtilityManager = m_manager.get();
    StatusInfo prepared = m_manager->PrepareErrorLog();
    EXPECT_EQ(-1, prepared.nStatus);
    EXPECT_NE(0u, prepared.dwErrorNumber);

    ThreadInfo info;
    StatusInfo out;
    EXPECT_EQ(-1, m_manager->LogThreadInfo(out, info).nStatus);
    EXPECT_EQ(-1, out.nStatus);
}

// ZAZLogs as a link: followed to a private directory of this user, else refused with one line
// on standard error that names it and says why.
TEST_F(UtilityManagerTest, LogDirectoryLinkIsFollowedOnlyToAPrivateDirectory) {
    const struct Case {
        const char* name;
        std::filesystem::perms targetPerms;
        bool followed;
        const char* reason;
    } cases[] = {
        {"private target", std::filesystem::perms::owner_all, true, ""},
        {"target others may write", std::filesystem::perms::all, false,
         "it is a symbolic link to a directory that others may write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path volume = m_dir / (std::string("volume-") + c.name);
        std::filesystem::create_directory(volume);
        std::filesystem::permissions(volume, c.targetPerms);
        std::filesystem::remove("ZAZLogs");
        std::error_code linkError;
        std::filesystem::create_directory_symlink(volume, "ZAZLogs", linkError);
        if (linkError) GTEST_SKIP() << "no link can be made here: " << linkError.message();
        ::testing::internal::CaptureStderr();
        m_manager = std::make_unique<CUtilityManager>();
        g_pcUtilityManager = m_manager.get();
        const int16_t prepared = m_manager->PrepareErrorLog().nStatus;
        const std::string err = ::testing::internal::GetCapturedStderr();
        std::string cwd;
        ASSERT_TRUE(FileSystem::CurrentDirectory(cwd));
        if (c.followed) {
            EXPECT_EQ(0, prepared);
            EXPECT_EQ("", err);
            EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(volume), {})) << "the log file";
        } else {
            EXPECT_EQ(-1, prepared);
            EXPECT_EQ("Keelway: log directory " + cwd + "/ZAZLogs refused: " + c.reason + "\n", err);
            EXPECT_TRUE(std::filesystem::is_empty(volume));
        }
        DestroyManager();
    }
}

TEST_F(UtilityManagerTest, DirectoryTooLongForTheFieldGivesNoLogFile) {
    std::filesystem::path deep = std::filesystem::current_path();
    while (deep.string().size() < 260) deep /= std::string(40, 'd');
    std::filesystem::create_directories(deep);
    std::filesystem::current_path(deep);

    m_manager = std::make_unique<CUtilityManager>();
    g_pcUtilityManager = m_manager.get();
    EXPECT_EQ(-1, m_manager->PrepareErrorLog().nStatus);
    char path[CUtilityManager::kDataLogDirPathBytes];
    ASSERT_EQ(0, m_manager->GetDataLogDirPath(path));
    EXPECT_STREQ("", path);
    ThreadInfo info;
    StatusInfo out;
    EXPECT_EQ(-1, m_manager->LogThreadInfo(out, info).nStatus);
    EXPECT_FALSE(std::filesystem::exists(deep / "ZAZLogs"));
    std::filesystem::current_path(m_dir);
}

TEST_F(UtilityManagerTest, DisplayFlagOneShowsTheRecordThenLogsIt) {
    CreateManager();
    RecordingRenderer renderer(-1);  // a failing display does not stop the logging
    m_manager->SetErrorRenderer(&renderer);
    StartThread();

    ErrorInfo record("CTest", "Show");
    record.Prepare(-9950, -498, "shown to the user");
    record.nDisplayFlag = 1;
    StatusInfo out;
    EXPECT_EQ(0, m_manager->LogErrorInfo(out, record).nStatus);
    for (int32_t flag : {-1, 0, 2}) {
        record.nDisplayFlag = flag;
        m_manager->LogErrorInfo(out, record);
    }
    WaitIdle();
    m_manager->SetErrorRenderer(nullptr);

    ASSERT_EQ(1u, renderer.records.size());
    EXPECT_EQ(293, renderer.lengths[0]);
    const std::vector<uint8_t>& bytes = renderer.records[0];
    for (int i = 0; i < 32; ++i) EXPECT_EQ(0, bytes[i]) << "header byte " << i;
    uint16_t severity = 0;
    uint16_t value = 0;
    std::memcpy(&severity, &bytes[32], 2);
    std::memcpy(&value, &bytes[34], 2);
    EXPECT_EQ(0xFE0E, severity);
    EXPECT_EQ(1, value);
    EXPECT_STREQ("shown to the user", reinterpret_cast<const char*>(&bytes[36]));
    EXPECT_EQ(0, bytes[292]);

    EXPECT_EQ(4u, ReadLines(DefaultName()).size());
}

TEST_F(UtilityManagerTest, DisplayCutsTheMessageTo256Characters) {
    CreateManager();
    RecordingRenderer renderer(0);
    m_manager->SetErrorRenderer(&renderer);
    ErrorInfo record("CTest", "Show");
    std::memset(record.szMessage, 'm', 600);
    EXPECT_EQ(0, m_manager->DisplayInUI(record));
    m_manager->SetErrorRenderer(nullptr);
    ASSERT_EQ(1u, renderer.records.size());
    EXPECT_EQ(std::string(256, 'm'), reinterpret_cast<const char*>(&renderer.records[0][36]));
}

TEST_F(UtilityManagerTest, DefaultDisplayWritesTheRecordAsOneLineOnStandardError) {
    CreateManager();
    ErrorInfo record("CTest", "Show");
    record.Prepare(-9950, -498, "first\r\nsecond");
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, m_manager->DisplayInUI(record));
    std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, shown.find("-498"));
    EXPECT_NE(std::string::npos, shown.find("first  second"));
    EXPECT_EQ(1, std::count(shown.begin(), shown.end(), '\n'));
    EXPECT_EQ('\n', shown.back());
}

TEST_F(UtilityManagerTest, FileNamesThatCouldLeaveTheLogDirectoryAreRefused) {
    const char* refused[] = {"../escape.txt", "sub/log.txt", "sub\\log.txt", "a..b",
                             "/abs.txt",      "tab\tname",   "line\nend",   "del\x7f"};
    CreateManager();
    StartThread();
    for (const char* name : refused) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, m_manager->SetErrorLogFileName(name)) << name;
        EXPECT_EQ("", testing::internal::GetCapturedStdout()) << name;
        EXPECT_EQ(DefaultName(), Logger().GetLogFileName()) << name;
    }
    WaitIdle();
    // Each refusal is logged, and the log stays where it was.
    std::vector<std::string> lines = ReadLines(DefaultName());
    ASSERT_EQ(std::size(refused), lines.size());
    for (const std::string& line : lines) {
        EXPECT_EQ("09 : 05 : 07 | Error occured. |  | CUtilityManager | SetErrorLogFileName | "
                  "High Severity | Log file name",
                  line);
    }
    EXPECT_EQ(std::vector<std::string>{DefaultName()}, LogFiles());
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator("."),
                               std::filesystem::directory_iterator()));

    // A plain name with dots is fine.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, m_manager->SetErrorLogFileName("Keelway.err.txt"));
    testing::internal::GetCapturedStdout();
}

TEST_F(UtilityManagerTest, ConfiguredFileReplacesTheFirstFile) {
    CreateManager();
    StartThread();
    Log("before");
    WaitIdle();
    uint32_t startup = SecondsWithLocalTime(9, 0, 0);
    ASSERT_EQ(0, m_manager->SetStartupTime(&startup));
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, m_manager->SetErrorLogFileName("Keelway.txt"));
    testing::internal::GetCapturedStdout();
    Log("after");
    WaitIdle();

    const std::string configured = Stamp(Clock::ToLocal(startup)) + "Keelway.txt";
    ASSERT_EQ(1u, ReadLines(DefaultName()).size());
    EXPECT_NE(std::string::npos, ReadLines(DefaultName())[0].find("before"));
    ASSERT_EQ(1u, ReadLines(configured).size());
    EXPECT_NE(std::string::npos, ReadLines(configured)[0].find("after"));
}

TEST_F(UtilityManagerTest, MissingStartupTimeIsRefusedAndLogged) {
    CreateManager();
    StartThread();
    EXPECT_EQ(-1, m_manager->SetStartupTime(nullptr));
    WaitIdle();
    EXPECT_EQ(std::vector<std::string>{"09 : 05 : 07 | Error occured. |  | CUtilityManager | "
                                       "SetStartupTime | High Severity | Startup time"},
              ReadLines(DefaultName()));
}

TEST_F(UtilityManagerTest, ExistingLogFileIsContinuedNotTruncated) {
    CreateManager();
    LogThreadLine(1);
    DestroyManager();
    CreateManager();
    LogThreadLine(2);
    std::vector<std::string> lines = ReadLines(DefaultName());
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("| 1 |"));
    EXPECT_NE(std::string::npos, lines[1].find("| 2 |"));
}

TEST_F(UtilityManagerTest, ReportFillsTheRecordAndLogsThroughTheGlobalManager) {
    ErrorInfo record("CReporter", "Report");
    CUtilityManager::Report(record, -9950, -499, "no manager yet");  // nothing to log to
    EXPECT_EQ(-9950, record.nErrorCode);

    CreateManager();
    StartThread();
    record.nDisplayFlag = 5;
    CUtilityManager::Report(record, -10000, -498, "step failed", 2);
    EXPECT_EQ(ErrorInfo::kFreshDisplayFlag, record.nDisplayFlag);
    EXPECT_EQ(2u, record.dwStatus);
    WaitIdle();
    EXPECT_EQ(std::vector<std::string>{"09 : 05 : 07 | Error code pending. | 2 | CReporter | "
                                       "Report | High Severity | step failed"},
              ReadLines(DefaultName()));
}

TEST(ErrorInfoTest, NamesAreCutTo48AndMessagesTo256Characters) {
    const std::string longName(60, 'n');
    const std::string longMessage(300, 'm');
    ErrorInfo record(longName.c_str(), longName.c_str());
    EXPECT_EQ(std::string(48, 'n'), record.szClassName);
    EXPECT_EQ(std::string(48, 'n'), record.szFunctionName);
    EXPECT_EQ(0u, record.dwStatus);
    EXPECT_EQ(-9999, record.nErrorCode);
    EXPECT_EQ(-500, record.nSeverity);
    EXPECT_EQ(-1, record.nDisplayFlag);

    record.Prepare(-9950, -499, longMessage.c_str(), 7);
    EXPECT_EQ(std::string(256, 'm'), record.szMessage);
    record.nDisplayFlag = 1;
    record.Reset();
    EXPECT_EQ(0u, record.dwStatus);
    EXPECT_EQ(-9999, record.nErrorCode);
    EXPECT_EQ(-500, record.nSeverity);
    EXPECT_EQ(-1, record.nDisplayFlag);
    EXPECT_STREQ("", record.szMessage);
    EXPECT_EQ(std::string(48, 'n'), record.szClassName);
}

TEST(ErrorInfoTest, FreshRecordsReadEmptyWhateverTheirMemoryHeldBefore) {
    alignas(ErrorInfo) unsigned char memory[sizeof(ErrorInfo)];
    for (int named = 0; named < 2; ++named) {
        std::memset(memory, 'x', sizeof(memory));
        ErrorInfo* record = named ? new (memory) ErrorInfo("CNamed", "Op") : new (memory) ErrorInfo();
        EXPECT_STREQ(named ? "CNamed" : "", record->szClassName);
        EXPECT_STREQ(named ? "Op" : "", record->szFunctionName);
        EXPECT_STREQ("", record->szMessage);
        EXPECT_EQ(0u, record->dwStatus);
        EXPECT_EQ(-9999, record->nErrorCode);
        EXPECT_EQ(-500, record->nSeverity);
        EXPECT_EQ(-1, record->nDisplayFlag);
        // A message put in later ends where it ends, not where the old bytes did.
        record->Prepare(-9950, -499, "short");
        EXPECT_STREQ("short", record->szMessage);
        record->~ErrorInfo();
    }
}

}  // namespace
}  // namespace logging_test
