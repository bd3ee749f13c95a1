#pragma once
// Shared fixture of the interface tests: a fresh working directory per test, the three globals
// created the way the library's load creates them, an error-log thread, and the error lines
// read back from the log files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/CComponentStateManager.h"
#include "api/CConsumerInterface.h"
#include "api/LibraryLifetime.h"
#include "keelway/keelway.h"
#include "logging/CErrorLogger.h"
#include "logging/CUtilityManager.h"
#include "support/FixedText.h"
#include "support/HostRecords.h"
#include "support/LogFileText.h"
#include "support/TestDirectory.h"

namespace api_test {

namespace fs = std::filesystem;
using keelway_test::HostRecords;
using keelway_test::LogFileText;
using keelway_test::TestDirectory;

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
    for (const auto& name : LogFileText::FileNames("ZAZLogs", CErrorLogger::kDefaultTail)) {
        auto fileLines = LogFileText::SplitLines(LogFileText::Read(fs::path("ZAZLogs") / name));
        lines.insert(lines.end(), fileLines.begin(), fileLines.end());
    }
    return lines;
}

inline std::vector<std::string> Fields(const std::string& line) { return LogFileText::Fields(line); }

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

using keelway_test::SetText;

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
    return HostRecords::Sync(code, entity, recoveryID);
}

inline StartupParameter StartRecord(int16_t code = KEELWAY_MSG_START) {
    return HostRecords::Start(code);
}

inline StopParameters StopRecord(int16_t code = KEELWAY_MSG_STOP) { return HostRecords::Stop(code); }

inline KeelwayStateMsg StateRecord(int16_t recoveryID, int16_t state) {
    return HostRecords::State(recoveryID, state);
}

inline SendToKeelwayMsg SendRecord(int16_t code, const std::string& data,
                                   const std::string& routingCode = "") {
    return HostRecords::Send(code, data, routingCode);
}

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_temp.Enter());
        KeelwayAttach();
        ASSERT_NE(nullptr, g_pcUtilityManager);
        ASSERT_NE(nullptr, g_pcConsumerInterface);
        ASSERT_EQ(0, InitializeKeelwayErrorLoggerThread());
    }

    void TearDown() override {
        KeelwayDetach();
        m_temp.Leave();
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

    TestDirectory m_temp{"api"};
    size_t m_mark = 0;
};

}  // namespace api_test
