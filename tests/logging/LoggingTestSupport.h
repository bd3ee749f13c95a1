#pragma once
// Shared fixture of the logging tests: a fresh working directory per test, a fixed clock and
// a utility manager set up the way the entry point sets it up.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "logging/CErrorLogger.h"
#include "logging/CUtilityManager.h"
#include "platform/Clock.h"

namespace logging_test {

namespace fs = std::filesystem;
using keelway::platform::Clock;
using keelway::platform::LocalTime;

constexpr uint32_t kWaitMs = 10000;

inline LocalTime At(int hour, int minute, int second) {
    LocalTime t;
    t.year = 2024;
    t.month = 1;
    t.day = 31;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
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
    std::ifstream in(fs::path("ZAZLogs") / name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "no log file " << name;
    std::stringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "line without \\r\\n: " << text.substr(start);
            break;
        }
        std::string line = text.substr(start, end - start);
        EXPECT_EQ(std::string::npos, line.find('\n')) << line;
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

inline std::vector<std::string> LogFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("ZAZLogs")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previousDir = fs::current_path();
        std::random_device random;
        m_dir = fs::temp_directory_path() /
                ("keelway-logging-" + std::to_string(random()) + "-" + std::to_string(random()));
        fs::create_directories(m_dir);
        fs::current_path(m_dir);
        SetClock(9, 5, 7);
    }

    void TearDown() override {
        DestroyManager();
        Clock::UseSystem();
        fs::current_path(m_previousDir);
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    static void SetClock(int hour, int minute, int second) {
        Clock::SetFixed(At(hour, minute, second), SecondsWithLocalTime(hour, minute, second));
    }

    // Creates the manager and opens the first log file, as the entry point does at attach.
    void CreateManager() {
        m_manager = std::make_unique<CUtilityManager>();
        g_pcUtilityManager = m_manager.get();
        ASSERT_EQ(0, m_manager->PrepareErrorLog().nStatus);
    }

    void DestroyManager() {
        g_pcUtilityManager = nullptr;
        m_manager.reset();
    }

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

    fs::path m_previousDir;
    fs::path m_dir;
    std::unique_ptr<CUtilityManager> m_manager;
};

}  // namespace logging_test
