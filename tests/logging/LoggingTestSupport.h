#pragma once
// Shared fixture of the logging tests: a fresh working directory per test, a fixed clock and
// a utility manager set up the way the entry point sets it up.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "logging/CErrorLogger.h"
#include "logging/CUtilityManager.h"
#include "platform/Clock.h"
#include "support/LogFileText.h"
#include "support/TestClock.h"
#include "support/TestDirectory.h"
#include "support/TestUtilityManager.h"

namespace logging_test {

namespace fs = std::filesystem;
using keelway::platform::Clock;
using keelway::platform::LocalTime;
using keelway_test::LogFileText;
using keelway_test::TestClock;
using keelway_test::TestDirectory;
using keelway_test::TestUtilityManager;

constexpr uint32_t kWaitMs = 10000;

inline LocalTime At(int hour, int minute, int second) {
    return TestClock::At(2024, 1, 31, hour, minute, second);
}

// The seconds since 1970 whose local time of day is hour:minute:second.
inline uint32_t SecondsWithLocalTime(int hour, int minute, int second) {
    int64_t base = 1706659200;  // late January 2024
    LocalTime t = Clock::ToLocal(base);
    return static_cast<uint32_t>(base + (hour - t.hour) * 3600 + (minute - t.minute) * 60 +
                                 (second - t.second));
}

inline std::string Stamp(const LocalTime& t) {
    char text[32];
    std::snprintf(text, sizeof(text), "%04d%02d%02d_%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute);
    return text;
}

// The lines of a log file; every line must end with "\r\n".
inline std::vector<std::string> ReadLines(const std::string& name) {
    EXPECT_TRUE(fs::is_regular_file(fs::path("ZAZLogs") / name)) << "no log file " << name;
    std::string unterminated;
    std::vector<std::string> lines =
        LogFileText::SplitLines(LogFileText::Read(fs::path("ZAZLogs") / name), "\r\n", &unterminated);
    if (!unterminated.empty()) ADD_FAILURE() << "line without \\r\\n: " << unterminated;
    for (const std::string& line : lines) EXPECT_EQ(std::string::npos, line.find('\n')) << line;
    return lines;
}

inline std::vector<std::string> LogFiles() { return LogFileText::FileNames("ZAZLogs"); }

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_temp.Enter());
        m_dir = m_temp.Path();
        SetClock(9, 5, 7);
    }

    void TearDown() override {
        DestroyManager();
        Clock::UseSystem();
        m_temp.Leave();
    }

    static void SetClock(int hour, int minute, int second) {
        Clock::SetFixed(At(hour, minute, second), SecondsWithLocalTime(hour, minute, second));
    }

    // Creates the manager and opens the first log file, as the entry point does at attach.
    void CreateManager() {
        ASSERT_TRUE(TestUtilityManager::Create(m_manager));
    }

    void DestroyManager() { TestUtilityManager::Destroy(m_manager); }

    void StartThread() { ASSERT_TRUE(m_manager->StartErrorLoggerThread()); }
    void WaitIdle() { ASSERT_TRUE(m_manager->WaitForErrorLogIdle(kWaitMs)); }
    CErrorLogger& Logger() { return *m_manager->GetErrorLogger(); }

    void Log(const char* className, const char* functionName, int32_t errorCode, int32_t severity,
             const char* message, uint32_t status = 0) {
        ErrorInfo record(className, functionName);
        record.Prepare(errorCode, severity, message, status);
        StatusInfo out;
        EXPECT_EQ(0, m_manager->LogErrorInfo(out, record).nStatus);
    }
    void Log(const std::string& message) { Log("CTest", "Run", -9950, -497, message.c_str()); }

    void LogThreadLine(uint32_t id = 812, uint32_t state = 1, const char* name = "KeelwayDll") {
        ThreadInfo info;
        info.dwThreadID = id;
        info.dwTime = SecondsWithLocalTime(9, 5, 7);
        info.dwThreadKind = 1;
        info.dwState = state;
        std::snprintf(info.szName, sizeof(info.szName), "%s", name);
        StatusInfo out;
        EXPECT_EQ(0, m_manager->LogThreadInfo(out, info).nStatus);
    }

    static std::string DefaultName(const LocalTime& t = At(9, 5, 7)) {
        return Stamp(t) + "ZAZErrorsLog.txt";
    }

    TestDirectory m_temp{"logging"};
    fs::path m_dir;
    std::unique_ptr<CUtilityManager> m_manager;
};

}  // namespace logging_test
