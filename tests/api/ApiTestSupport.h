#pragma once
// Shared fixture of the interface tests: a fresh working directory per test, the three globals
// created the way the library's load creates them, an error-log thread, and the error lines
// read back from the log files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/CComponentStateManager.h"
#include "api/CConsumerInterface.h"
#include "api/LibraryLifetime.h"
#include "keelway/keelway.h"
#include "logging/CErrorLogger.h"
#include "logging/CUtilityManager.h"

namespace api_test {

namespace fs = std::filesystem;

constexpr uint32_t kWaitMs = 20000;

// One error line as the log file holds it.
struct Line {
    std::string error;     // "Error occured." or "Error code pending."
    std::string status;
    std::string cls;
    std::string function;
    std::string severity;
    std::string message;

    bool operator==(const Line& o) const {
        return error == o.error && status == o.status && cls == o.cls && function == o.function &&
               severity == o.severity && message == o.message;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Line& l) {
    return out << "[" << l.error << " | " << l.status << " | " << l.cls << " | " << l.function
               << " | " << l.severity << " | " << l.message << "]";
}

// The line that a record with these values gives.
inline Line L(const char* cls, const char* function, int32_t code, int32_t severity,
              const char* message) {
    Line l;
    l.error = CErrorLogger::ErrorText(code);
    l.cls = cls;
    l.function = function;
    l.severity = CErrorLogger::SeverityText(severity);
    l.message = message;
    return l;
}

using Chain = std::vector<Line>;

// The raw lines of every log file: the first file (default tail) first, then the others.
inline std::vector<std::string> RawLogLines() {
    std::vector<std::string> lines;
    if (!fs::exists("ZAZLogs")) return lines;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("ZAZLogs")) {
        names.push_back(entry.path().filename().string());
    }
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const bool aDefault = a.find(CErrorLogger::kDefaultTail) != std::string::npos;
        const bool bDefault = b.find(CErrorLogger::kDefaultTail) != std::string::npos;
        if (aDefault != bDefault) return aDefault;
        return a < b;
    });
    for (const auto& name : names) {
        std::ifstream in(fs::path("ZAZLogs") / name, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        const std::string text = content.str();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
    }
    return lines;
}

// Splits "hh : mm : ss | a | b | ..." at " | ".
inline std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        size_t bar = line.find(" | ", start);
        if (bar == std::string::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, bar - start));
        start = bar + 3;
    }
}

// Error lines have seven fields; thread lines end with " |" and have four.
inline bool IsErrorLine(const std::string& raw) {
    return Fields(raw).size() >= 7 && (raw.size() < 2 || raw.compare(raw.size() - 2, 2, " |") != 0);
}

inline std::vector<Line> ErrorLines() {
    std::vector<Line> lines;
    for (const auto& raw : RawLogLines()) {
        if (!IsErrorLine(raw)) continue;
        auto f = Fields(raw);
        Line l;
        l.error = f[1];
        l.status = f[2];
        l.cls = f[3];
        l.function = f[4];
        l.severity = f[5];
        // A message holding " | " would have been split; put it back together.
        l.message = f[6];
        for (size_t i = 7; i < f.size(); ++i) l.message += " | " + f[i];
        lines.push_back(l);
    }
    return lines;
}

// Fixed-size text field: copies at most the field's size less one.
template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// A valid initialisation record with count instances: recovery IDs 1.., queue paths
// DIRECT=OS:.\private$\kw<id>, all transactional.
inline ChannelInitialisationParameters InitRecord(int count = 2, int16_t threads = 2,
                                                  int16_t technique = 0,
                                                  const std::string& logName = "ApiLog.txt") {
    ChannelInitialisationParameters r;
    std::memset(&r, 0, sizeof(r));
    r.m_stHeader.m_nMsgCode = KEELWAY_MSG_INITIALISE;
    r.m_nStartupTime = 1706659200u;
    r.m_nKeelwayCount = count;
    for (int i = 0; i < count && i < KEELWAY_MAX_INSTANCES; ++i) {
        KeelwayInfo& e = r.m_stKeelwayInfo[i];
        SetText(e.m_szKeelwayText, "instance " + std::to_string(i + 1));
        SetText(e.m_szQueuePath, "DIRECT=OS:.\\private$\\kw" + std::to_string(i + 1));
        e.m_nRecoveryID = static_cast<int16_t>(i + 1);
        e.m_nTransactionKind = KEELWAY_TRANSACTIONAL;
    }
    r.m_nSendThreadCount = threads;
    r.m_nCompressionTechnique = technique;
    SetText(r.m_szLogFileName, logName);
    return r;
}

inline SyncKeelwayMsg SyncRecord(int16_t code, const std::string& entity = "",
                                 int16_t recoveryID = 0) {
    SyncKeelwayMsg r;
    std::memset(&r, 0, sizeof(r));
    r.m_stHeader.m_nMsgCode = code;
    SetText(r.m_stEntityInfo.m_szEntityCode, entity);
    SetText(r.m_stEntityInfo.m_szEntityText, entity.empty() ? "" : "entity " + entity);
    r.m_stEntityInfo.m_nRecoveryID = recoveryID;
    return r;
}

inline StartupParameter StartRecord(int16_t code = KEELWAY_MSG_START) {
    StartupParameter r;
    std::memset(&r, 0, sizeof(r));
    r.m_stHeader.m_nMsgCode = code;
    return r;
}

inline StopParameters StopRecord(int16_t code = KEELWAY_MSG_STOP) {
    StopParameters r;
    std::memset(&r, 0, sizeof(r));
    r.m_stHeader.m_nMsgCode = code;
    return r;
}

inline KeelwayStateMsg StateRecord(int16_t recoveryID, int16_t state) {
    KeelwayStateMsg r;
    std::memset(&r, 0, sizeof(r));
    r.m_stHeader.m_nMsgCode = KEELWAY_MSG_STATE;
    r.m_nRecoveryID = recoveryID;
    r.m_nState = state;
    return r;
}

inline SendToKeelwayMsg SendRecord(int16_t code, const std::string& data,
                                   const std::string& routingCode = "") {
    SendToKeelwayMsg r;
    std::memset(&r, 0, sizeof(r));
    r.m_stHeader.m_nMsgCode = code;
    SetText(r.m_szRoutingCode, routingCode);
    r.m_nDataLength = static_cast<int32_t>(data.size());
    std::memcpy(r.m_byData, data.data(), std::min<size_t>(data.size(), sizeof(r.m_byData)));
    return r;
}

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previousDir = fs::current_path();
        std::random_device random;
        m_dir = fs::temp_directory_path() /
                ("keelway-api-" + std::to_string(random()) + "-" + std::to_string(random()));
        fs::create_directories(m_dir);
        fs::current_path(m_dir);
        KeelwayAttach();
        ASSERT_NE(nullptr, g_pcUtilityManager);
        ASSERT_NE(nullptr, g_pcConsumerInterface);
        ASSERT_EQ(0, InitializeKeelwayErrorLoggerThread());
    }

    void TearDown() override {
        KeelwayDetach();
        fs::current_path(m_previousDir);
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // Every line logged so far, once the error-log thread has written the queue out.
    std::vector<Line> Lines() {
        if (g_pcUtilityManager != nullptr) {
            EXPECT_TRUE(g_pcUtilityManager->WaitForErrorLogIdle(kWaitMs));
        }
        return ErrorLines();
    }

    // Marks the lines so far; NewLines() gives the ones after the mark.
    void Mark() { m_mark = Lines().size(); }
    std::vector<Line> NewLines() {
        auto all = Lines();
        if (all.size() < m_mark) return {};
        return std::vector<Line>(all.begin() + static_cast<long>(m_mark), all.end());
    }

    CComponentStateManager& State() { return *g_pcConsumerInterface->GetComponentStateManager(); }

    // Moves the component state forward without the controller, for tests of the checks that
    // come before any controller call.
    void ForceState(int32_t target) {
        CComponentStateManager& s = State();
        if (s.GetComponentState() < 1 && target >= 1) {
            ASSERT_EQ(0, s.SetComponentStateInitialized());
        }
        if (s.GetComponentState() < 2 && target >= 2) {
            ASSERT_EQ(0, s.SetComponentStateSynchronizationStarted());
        }
        if (s.GetComponentState() < 3 && target >= 3) {
            ASSERT_EQ(0, s.SetComponentStateSynchronizationCompleted());
        }
        if (s.GetComponentState() < 4 && target >= 4) {
            ASSERT_EQ(0, s.SetComponentStateStarted());
        }
    }

    // Drives the real lifecycle up to started.
    void InitSyncStart(const ChannelInitialisationParameters& init) {
        ASSERT_EQ(0, InitialiseKeelway(&init, sizeof(init)));
        auto start = SyncRecord(KEELWAY_MSG_SYNC_START);
        ASSERT_EQ(0, SynchronizeKeelwayInfo(&start, sizeof(start)));
        auto entity = SyncRecord(KEELWAY_MSG_SYNC_INFO, "ENT01", 1);
        ASSERT_EQ(0, SynchronizeKeelwayInfo(&entity, sizeof(entity)));
        auto end = SyncRecord(KEELWAY_MSG_SYNC_END);
        ASSERT_EQ(0, SynchronizeKeelwayInfo(&end, sizeof(end)));
        auto startup = StartRecord();
        ASSERT_EQ(0, StartKeelway(&startup, sizeof(startup)));
    }

    fs::path m_previousDir;
    fs::path m_dir;
    size_t m_mark = 0;
};

}  // namespace api_test
