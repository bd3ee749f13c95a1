// Line formats, file names, the change to a new file and the enable switch of the error log.
#include "LoggingTestSupport.h"

#include <cstring>

#include "platform/ResourceLimits.h"

namespace logging_test {
namespace {

using ErrorLoggerTest = LoggingTest;

TEST_F(ErrorLoggerTest, ErrorLineHasTheSevenFieldsJoinedByBars) {
    CreateManager();
    StartThread();
    Log("CCompressor", "ValidateData", -9950, -499, "Source pointer null");
    WaitIdle();
    EXPECT_EQ(std::vector<std::string>{"09 : 05 : 07 | Error occured. |  | CCompressor | "
                                       "ValidateData | Very High Severity | Source pointer null"},
              ReadLines(DefaultName()));
}

TEST_F(ErrorLoggerTest, ErrorLineCarriesTheTimeItWasLoggedNotTheTimeItIsWritten) {
    CreateManager();
    // Queued while no error-log thread runs; formatted and written later by the thread.
    Log("CDrainer", "AddToStore", -9950, -499, "");
    SetClock(11, 0, 0);
    StartThread();
    WaitIdle();
    EXPECT_EQ(std::vector<std::string>{"09 : 05 : 07 | Error occured. |  | CDrainer | AddToStore | Very High Severity | "},
              ReadLines(DefaultName()));
}

TEST_F(ErrorLoggerTest, ThreadLineIsWrittenAtOnceWithTheRecordsTime) {
    CreateManager();
    SetClock(11, 0, 0);  // the line carries the record's time, not the current one
    LogThreadLine(812, 1, "KeelwayDll");
    // No error-log thread runs: thread lines do not go through the queue.
    EXPECT_EQ(std::vector<std::string>{"09 : 05 : 07 | 812 | KeelwayDll | Thread created. |"},
              ReadLines(DefaultName()));
}

TEST_F(ErrorLoggerTest, ThreadStateTextsAndIdentifierCutToSixDigits) {
    struct Case {
        uint32_t id;
        uint32_t state;
        const char* expected;
    };
    const Case cases[] = {
        {1, 0, "09 : 05 : 07 | 1 | KeelwayDll | Invalid thread state. |"},
        {22, 2, "09 : 05 : 07 | 22 | KeelwayDll | Thread's message queue created. |"},
        {333, 3, "09 : 05 : 07 | 333 | KeelwayDll | Thread about to exit. |"},
        {4444, 4, "09 : 05 : 07 | 4444 | KeelwayDll | Thread terminated. |"},
        {55555, 5,
         "09 : 05 : 07 | 55555 | KeelwayDll | Thread terminated due to error in threads queue. |"},
        {999999, 6, "09 : 05 : 07 | 999999 | KeelwayDll | Invalid case. |"},
        {1234567, 1, "09 : 05 : 07 | 123456 | KeelwayDll | Thread created. |"},
    };
    CreateManager();
    for (const Case& c : cases) LogThreadLine(c.id, c.state);
    std::vector<std::string> lines = ReadLines(DefaultName());
    ASSERT_EQ(std::size(cases), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(cases[i].expected, lines[i]);
}

TEST_F(ErrorLoggerTest, StatusFieldIsEmptyForZeroAndAtMostEightDigits) {
    struct Case {
        uint32_t status;
        const char* field;
    };
    const Case cases[] = {{0, "|  |"}, {2, "| 2 |"}, {4294967295u, "| 42949672 |"}};
    CreateManager();
    StartThread();
    for (const Case& c : cases) Log("CQueue", "Send", -9950, -497, "x", c.status);
    WaitIdle();
    std::vector<std::string> lines = ReadLines(DefaultName());
    ASSERT_EQ(std::size(cases), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string expected =
            std::string("09 : 05 : 07 | Error occured. ") + cases[i].field + " CQueue | Send | "
            "Normal Severity | x";
        EXPECT_EQ(expected, lines[i]);
    }
}

TEST_F(ErrorLoggerTest, SeverityAndErrorCodeTexts) {
    struct Case {
        int32_t errorCode;
        int32_t severity;
        const char* errorText;
        const char* severityText;
    };
    const Case cases[] = {
        {-9950, -499, "Error occured.", "Very High Severity"},
        {-10000, -498, "Error code pending.", "High Severity"},
        {-9999, -497, "Error occured.", "Normal Severity"},
        {-9927, -496, "Error occured.", "Low Severity"},
        {-10001, -495, "Error occured.", "Informational."},
        {-9950, -500, "Error occured.", "Undefined Severity"},
        {-9950, -494, "Error occured.", "Undefined Severity"},
        {0, 0, "Error occured.", "Undefined Severity"},
    };
    CreateManager();
    StartThread();
    for (const Case& c : cases) Log("C", "F", c.errorCode, c.severity, "m");
    WaitIdle();
    std::vector<std::string> lines = ReadLines(DefaultName());
    ASSERT_EQ(std::size(cases), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(std::string("09 : 05 : 07 | ") + cases[i].errorText + " |  | C | F | " +
                      cases[i].severityText + " | m",
                  lines[i]);
    }
}

TEST_F(ErrorLoggerTest, LineIsCutAt511Characters) {
    CreateManager();
    StartThread();
    ErrorInfo record("C", "F");
    std::memset(record.szMessage, 'a', sizeof(record.szMessage) - 1);
    StatusInfo out;
    m_manager->LogErrorInfo(out, record);
    WaitIdle();
    std::vector<std::string> lines = ReadLines(DefaultName());
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(511u, lines[0].size());
    EXPECT_EQ(0u, lines[0].find("09 : 05 : 07 | Error occured. |  | C | F | Undefined Severity | aaa"));
}

TEST(ErrorLineFormatTest, LineIsTheFormatsOutputForEveryKindOfField) {
    struct Case {
        int hour, minute, second;
        uint32_t status;
        int32_t errorCode, severity;
        size_t nameLength, messageLength;
    };
    const Case cases[] = {
        {0, 0, 0, 0, -9950, -499, 1, 0},          {23, 59, 60, 7, -10000, -495, 48, 256},
        {9, 5, 7, 4294967295u, 0, 0, 48, 511},   {100, -1, 5, 12345678, -10000, -500, 0, 300},
        {-12, 123, 99, 100000000, -9999, -494, 20, 450},
    };
    for (const Case& c : cases) {
        ErrorLogItem item;
        item.nHour = c.hour;
        item.nMinute = c.minute;
        item.nSecond = c.second;
        item.dwStatus = c.status;
        item.nErrorCode = c.errorCode;
        item.nSeverity = c.severity;
        std::memset(item.szClassName, 'c', c.nameLength);
        std::memset(item.szFunctionName, 'f', c.nameLength);
        std::memset(item.szMessage, 'm', c.messageLength);
        char status[9] = {};
        if (c.status != 0) {
            ASSERT_LT(0, std::snprintf(status, sizeof(status), "%u", c.status));
        }
        char expected[CErrorLogger::kLineBytes];
        const int written = std::snprintf(expected, sizeof(expected), "%02d : %02d : %02d | %s | %s | %.48s | %.48s | %s | %.1024s",
                      c.hour, c.minute, c.second, CErrorLogger::ErrorText(c.errorCode), status, item.szClassName,
                      item.szFunctionName, CErrorLogger::SeverityText(c.severity), item.szMessage);
        ASSERT_LT(0, written);
        char line[CErrorLogger::kLineBytes];
        std::memset(line, 'x', sizeof(line));
        CErrorLogger::FormatErrorLine(item, line);
        EXPECT_STREQ(expected, line) << c.hour << " " << c.status << " " << c.messageLength;
    }
}

TEST_F(ErrorLoggerTest, BacklogOfManyWritesKeepsTheOrderAndPassesTheLimitAtTheSameLine) {
    // 3000 lines queued at once are written a batch at a time; the 2049th passes 1 MB.
    CreateManager();
    ASSERT_EQ(0, m_manager->SetErrorLogFileSize(1));
    for (int i = 0; i < 3000; ++i) Log("line " + std::to_string(i));
    SetClock(9, 6, 0);
    StartThread();
    WaitIdle();
    ASSERT_EQ((std::vector<std::string>{DefaultName(), DefaultName(At(9, 6, 0))}), LogFiles());
    std::vector<std::string> lines = ReadLines(DefaultName());
    const std::vector<std::string> second = ReadLines(DefaultName(At(9, 6, 0)));
    ASSERT_EQ(2048u, lines.size());
    ASSERT_EQ(952u, second.size());
    lines.insert(lines.end(), second.begin(), second.end());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ("09 : 05 : 07 | Error occured. |  | CTest | Run | Normal Severity | line " + std::to_string(i),
                  lines[i]);
    }
}

// In a child process: caps file sizes halfway into the 11th of 40 lines of one batch. The file
// must hold what writing each line on its own leaves: ten whole lines and the start of the 11th,
// no line twice. The exit code tells what failed; kNoFileSizeCap where the platform has no cap.
constexpr int kNoFileSizeCap = 77;

int WriteBatchPastTheFileSizeCap(ErrorLoggerTest& test, CUtilityManager& manager, const std::string& name) {
    const std::string first = "09 : 05 : 07 | Error occured. |  | CTest | Run | Normal Severity | line 1000\r\n";
    const uint64_t cap = first.size() * 10 + first.size() / 2;
    if (!keelway::platform::ResourceLimits::LimitFileSize(cap)) return kNoFileSizeCap;
    for (int i = 1000; i < 1040; ++i) {
        ErrorInfo record("CTest", "Run");
        record.Prepare(-9950, -497, ("line " + std::to_string(i)).c_str());
        StatusInfo out;
        manager.LogErrorInfo(out, record);
    }
    if (!manager.StartErrorLoggerThread()) return 11;
    if (!manager.WaitForErrorLogIdle(kWaitMs)) return 12;
    std::string expected;
    for (int i = 1000; i < 1011; ++i) {
        expected += "09 : 05 : 07 | Error occured. |  | CTest | Run | Normal Severity | line " + std::to_string(i) + "\r\n";
    }
    expected.resize(cap);
    if (LogFileText::Read(fs::path("ZAZLogs") / name) != expected) return 13;
    (void)test;
    return 0;
}

TEST_F(ErrorLoggerTest, BatchThatCannotBeWrittenWholeLeavesWhatLineByLineWritesWould) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    CreateManager();
    int code = -1;
    auto exited = [&code](int status) {
        if (!::testing::ExitedWithCode(0)(status) && !::testing::ExitedWithCode(kNoFileSizeCap)(status)) return false;
        code = ::testing::ExitedWithCode(0)(status) ? 0 : kNoFileSizeCap;
        return true;
    };
    EXPECT_EXIT(std::exit(WriteBatchPastTheFileSizeCap(*this, *m_manager, DefaultName())), exited, "");
    if (code == kNoFileSizeCap) GTEST_SKIP() << "this platform cannot cap the size of a file";
}

TEST_F(ErrorLoggerTest, ConfiguredNameOf24CharactersFillsTheNameAnd25IsCut) {
    const std::string name24 = "ABCDEFGHIJKLMNOPQRSTU.tx";  // 24 characters
    const std::string name25 = name24 + "t";
    ASSERT_EQ(24u, name24.size());
    uint32_t startup = SecondsWithLocalTime(8, 30, 0);
    const std::string stamp = Stamp(Clock::ToLocal(startup));

    for (const std::string& configured : {name24, name25}) {
        CreateManager();
        ASSERT_EQ(0, m_manager->SetStartupTime(&startup));
        char field[26] = {};
        std::memcpy(field, configured.data(), configured.size());
        testing::internal::CaptureStdout();
        ASSERT_EQ(0, m_manager->SetErrorLogFileName(field));
        std::string printed = testing::internal::GetCapturedStdout();

        const std::string expected = stamp + name24;  // 37 characters either way
        EXPECT_EQ(37u, expected.size());
        EXPECT_EQ(expected, Logger().GetLogFileName());
        EXPECT_EQ("error log fle name is " + expected + "\r\n", printed);
        LogThreadLine();
        EXPECT_EQ(1u, ReadLines(expected).size());
        DestroyManager();
        std::filesystem::remove_all("ZAZLogs");
    }
}

TEST_F(ErrorLoggerTest, StartupTimeZeroOrNegativeStampsTheInstantZero) {
    const std::string expected = Stamp(Clock::ToLocal(0)) + "Keelway.txt";
    for (uint32_t startup : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        CreateManager();
        ASSERT_EQ(0, m_manager->SetStartupTime(&startup));
        testing::internal::CaptureStdout();
        ASSERT_EQ(0, m_manager->SetErrorLogFileName("Keelway.txt"));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(expected, Logger().GetLogFileName()) << startup;
        DestroyManager();
    }
}

TEST_F(ErrorLoggerTest, LineThatPassesALimitOfOneMBGoesToANewFileNamedByItsOwnTime) {
    CreateManager();
    ASSERT_EQ(0, m_manager->SetErrorLogFileSize(1));
    for (int i = 0; i < 2048; ++i) LogThreadLine();  // 2048 x 512 bytes: exactly the limit
    SetClock(9, 6, 0);
    LogThreadLine();  // the 2049th line passes it
    EXPECT_EQ((std::vector<std::string>{DefaultName(), DefaultName(At(9, 6, 0))}), LogFiles());
    EXPECT_EQ(2048u, ReadLines(DefaultName()).size());
    EXPECT_EQ(1u, ReadLines(DefaultName(At(9, 6, 0))).size());
}

TEST_F(ErrorLoggerTest, NewFileInTheSameMinuteContinuesTheFileAndTheCountStartsAgain) {
    CreateManager();
    ASSERT_EQ(0, m_manager->SetErrorLogFileSize(1));
    for (int i = 0; i < 2049; ++i) LogThreadLine();  // the last one reopens the same name
    EXPECT_EQ(std::vector<std::string>{DefaultName()}, LogFiles());
    EXPECT_EQ(2049u, ReadLines(DefaultName()).size());

    // Counted from 0 again: 2048 more lines stay within the limit, even in a new minute.
    SetClock(9, 6, 0);
    for (int i = 0; i < 2048; ++i) LogThreadLine();
    EXPECT_EQ(std::vector<std::string>{DefaultName()}, LogFiles());
    LogThreadLine();
    EXPECT_EQ((std::vector<std::string>{DefaultName(), DefaultName(At(9, 6, 0))}), LogFiles());
    EXPECT_EQ(4097u, ReadLines(DefaultName()).size());
}

TEST_F(ErrorLoggerTest, LimitOfZeroStartsANewFileBeforeEveryLine) {
    CreateManager();
    ASSERT_EQ(0, m_manager->SetErrorLogFileSize(0));
    SetClock(9, 6, 0);
    LogThreadLine();
    SetClock(9, 7, 0);
    LogThreadLine();
    LogThreadLine();
    EXPECT_EQ((std::vector<std::string>{DefaultName(), DefaultName(At(9, 6, 0)),
                                        DefaultName(At(9, 7, 0))}),
              LogFiles());
    EXPECT_EQ(0u, ReadLines(DefaultName()).size());
    EXPECT_EQ(1u, ReadLines(DefaultName(At(9, 6, 0))).size());
    EXPECT_EQ(2u, ReadLines(DefaultName(At(9, 7, 0))).size());
}

TEST_F(ErrorLoggerTest, LimitsOf2048MBAndMoreNeverWrap) {
    for (uint32_t limit : {2048u, 4096u, 0xFFFFFFFFu}) {
        CreateManager();
        ASSERT_EQ(0, m_manager->SetErrorLogFileSize(limit));
        LogThreadLine();
        SetClock(9, 6, 0);
        LogThreadLine();
        EXPECT_EQ(std::vector<std::string>{DefaultName()}, LogFiles()) << limit;
        EXPECT_EQ(2u, ReadLines(DefaultName()).size()) << limit;
        DestroyManager();
        std::filesystem::remove_all("ZAZLogs");
        SetClock(9, 5, 7);
    }
}

TEST_F(ErrorLoggerTest, EnableZeroDropsLinesYetCountsThemAndOneWritesAgain) {
    CreateManager();
    StartThread();
    ASSERT_EQ(0, m_manager->SetErrorLogEnable(0));
    Log("dropped error line");
    LogThreadLine();
    WaitIdle();
    EXPECT_EQ(0u, ReadLines(DefaultName()).size());

    // Dropped lines still count: with a limit of 0 the next one still starts a new file.
    ASSERT_EQ(0, m_manager->SetErrorLogFileSize(0));
    SetClock(9, 6, 0);
    LogThreadLine();
    EXPECT_EQ((std::vector<std::string>{DefaultName(), DefaultName(At(9, 6, 0))}), LogFiles());
    EXPECT_EQ(0u, ReadLines(DefaultName(At(9, 6, 0))).size());

    ASSERT_EQ(0, m_manager->SetErrorLogEnable(1));
    Log("written error line");
    WaitIdle();
    std::vector<std::string> lines = ReadLines(DefaultName(At(9, 6, 0)));
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("written error line"));
}

}  // namespace
}  // namespace logging_test
