#pragma once
// Shared fixture of the routing tests: a fresh working directory and queue store per test, a
// fixed clock, a utility manager with one error-log thread, the controller as the global, and
// helpers that create queues and read delivered messages back from the store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "routing/ChannelInitInfo.h"
#include "logging/CUtilityManager.h"
#include "mq/CMqQueueManager.h"
#include "mq/IQueueManager.h"
#include "platform/Clock.h"
#include "platform/Thread.h"
#include "routing/CKeelwayController.h"
#include "routing/QMessage.h"
#include "support/LogFileText.h"
#include "support/StoreReader.h"
#include "support/TestClock.h"
#include "support/TestDirectory.h"
#include "support/TestUtilityManager.h"

namespace routing_test {

namespace fs = std::filesystem;
using keelway::platform::Clock;
using keelway_test::LogFileText;
using keelway_test::StoreReader;
using keelway_test::TestClock;
using keelway_test::TestDirectory;
using keelway_test::TestUtilityManager;
using namespace keelway::mq;

constexpr uint32_t kWaitMs = 20000;

inline std::string SeverityText(int32_t severity) {
    switch (severity) {
        case -499: return "Very High Severity";
        case -498: return "High Severity";
        case -497: return "Normal Severity";
        case -496: return "Low Severity";
        case -495: return "Informational.";
        default: return "Undefined Severity";
    }
}

// What an error line holds from its class name on: " | class | function | severity | message".
inline std::string Tail(const std::string& className, const std::string& functionName,
                        int32_t severity, const std::string& message) {
    return " | " + className + " | " + functionName + " | " + SeverityText(severity) + " | " +
           message;
}

// A whole error line as written at 09:05:07.
inline std::string Line(int32_t errorCode, const std::string& className,
                        const std::string& functionName, int32_t severity,
                        const std::string& message) {
    return "09 : 05 : 07 | " +
           std::string(errorCode == -10000 ? "Error code pending." : "Error occured.") + " | " +
           Tail(className, functionName, severity, message);
}

// A direct format name of a local private queue.
inline std::string QueuePath(const std::string& name) { return "DIRECT=OS:.\\private$\\" + name; }

struct Entry {
    int16_t nRecoveryID;
    std::string strQueuePath;  // empty: an instance without a queue
    int16_t nTransactionKind;  // 1 transactional, 0 non-transactional
};

inline ChannelInitInfo MakeInit(const std::vector<Entry>& entries, int16_t nThreads,
                                int16_t nTechnique = 0) {
    ChannelInitInfo info;
    for (size_t i = 0; i < entries.size() && i < 5; ++i) {
        KeelwayInfo& e = info.m_stKeelwayInfo[i];
        std::snprintf(e.m_szKeelwayText, sizeof(e.m_szKeelwayText), "instance %d",
                      entries[i].nRecoveryID);
        std::snprintf(e.m_szQueuePath, sizeof(e.m_szQueuePath), "%s", entries[i].strQueuePath.c_str());
        e.m_nRecoveryID = entries[i].nRecoveryID;
        e.m_nTransactionKind = entries[i].nTransactionKind;
    }
    info.m_nKeelwayCount = static_cast<int32_t>(entries.size());
    info.m_nStartupTime = 1706691907;
    info.m_nSendThreadCount = nThreads;
    info.m_nCompressionTechnique = nTechnique;
    std::snprintf(info.m_szLogFileName, sizeof(info.m_szLogFileName), "RoutingLog.txt");
    return info;
}

inline QMessage MakeMessage(const std::string& payload, const char* label = nullptr) {
    QMessage message;
    message.m_cPayload.SetData(payload.data(), static_cast<uint32_t>(payload.size()));
    message.SetLabel(label);
    return message;
}

inline EntityInfo MakeEntity(const char* code, int16_t nRecoveryID, const char* text = "entity") {
    EntityInfo entity{};
    std::snprintf(entity.m_szEntityCode, sizeof(entity.m_szEntityCode), "%s", code);
    std::snprintf(entity.m_szEntityText, sizeof(entity.m_szEntityText), "%s", text);
    entity.m_nRecoveryID = nRecoveryID;
    return entity;
}

using keelway_test::StoredMessage;

// Runs body(0) .. body(count-1) on count platform threads at once and joins them all.
inline void RunConcurrently(int count, const std::function<void(int)>& body) {
    struct Job {
        const std::function<void(int)>* body;
        int index;
    };
    std::vector<Job> jobs(static_cast<size_t>(count));
    std::vector<std::unique_ptr<keelway::platform::Thread>> threads;
    for (int i = 0; i < count; ++i) {
        jobs[i] = Job{&body, i};
        threads.push_back(keelway::platform::Thread::Start(
            [](void* p) {
                auto* job = static_cast<Job*>(p);
                (*job->body)(job->index);
                return 0;
            },
            &jobs[i], keelway::platform::Thread::kPriorityNormal));
        if (!threads.back()) ADD_FAILURE() << "thread " << i << " did not start";
    }
    for (auto& thread : threads) {
        if (thread) thread->Join();
    }
}

inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class RoutingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_temp.Enter());
        m_dir = m_temp.Path();
        fs::create_directories(m_dir / "store");
        ::setenv(CMqQueueManager::kStoreRootVariable, (m_dir / "store").c_str(), 1);
        TestClock::Fix(2024, 1, 31, 9, 5, 7, 1706691907);

        ASSERT_TRUE(TestUtilityManager::Create(m_manager, true));
    }

    void TearDown() override {
        DestroyController();
        TestUtilityManager::Destroy(m_manager);
        Clock::UseSystem();
        ::unsetenv(CMqQueueManager::kStoreRootVariable);
        m_temp.Leave();
    }

    CKeelwayController& CreateController() {
        m_controller = std::make_unique<CKeelwayController>();
        g_pcKeelwayController = m_controller.get();
        return *m_controller;
    }

    // The send threads may still use the global while they end.
    void DestroyController() {
        m_controller.reset();
        g_pcKeelwayController = nullptr;
    }

    CKeelwayController& Controller() { return *m_controller; }

    // Initialises, synchronises and starts the controller as the host's lifecycle does.
    void StartController(const ChannelInitInfo& info) {
        ASSERT_EQ(0, Controller().InitializeKeelway(info));
        ASSERT_EQ(0, Controller().SynchronizationStarted());
        ASSERT_EQ(0, Controller().SynchronizationCompleted());
        ASSERT_EQ(0, Controller().StartKeelway());
    }

    static void CreateQueue(const std::string& name) {
        auto& manager = static_cast<CMqQueueManager&>(IQueueManager::Default());
        ASSERT_EQ(kMqOk, manager.CreateQueue(QueuePath(name)));
    }

    // Takes the next message of the queue, waiting up to timeoutMs; false when none came.
    static bool Receive(const std::string& name, StoredMessage& out, uint32_t timeoutMs = kWaitMs) {
        IQueueManager& mq = IQueueManager::Current();
        std::u16string format = Wide(QueuePath(name));
        MqQueueHandle queue = kMqNullHandle;
        if (MqFailed(mq.MQOpenQueue(format.c_str(), MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &queue))) {
            ADD_FAILURE() << "cannot open " << name << " for receiving";
            return false;
        }
        MqResult result = StoreReader::Receive(mq, queue, timeoutMs, out, 16384);
        mq.MQCloseQueue(queue);
        return !MqFailed(result);
    }

    // Every message still in the queue, in order, without waiting.
    static std::vector<StoredMessage> Drain(const std::string& name) {
        std::vector<StoredMessage> messages;
        StoredMessage message;
        while (Receive(name, message, 0)) messages.push_back(message);
        return messages;
    }

    static std::vector<std::string> Bodies(const std::vector<StoredMessage>& messages) {
        std::vector<std::string> bodies;
        for (const auto& m : messages) bodies.push_back(m.strBody);
        return bodies;
    }

    // The error lines of every log file of the test, file by file.
    std::map<std::string, std::vector<std::string>> ErrorLinesByFile() {
        EXPECT_TRUE(m_manager->WaitForErrorLogIdle(kWaitMs));
        std::map<std::string, std::vector<std::string>> files;
        for (const auto& name : LogFileText::FileNames("ZAZLogs")) {
            std::vector<std::string>& lines = files[name];
            for (auto& line : LogFileText::SplitLines(LogFileText::Read(fs::path("ZAZLogs") / name))) {
                if (line.find(" | ") != std::string::npos && line.find("Error") != std::string::npos) {
                    lines.push_back(line);
                }
            }
        }
        return files;
    }

    // The error lines written since the last call (the log file changes with its configured
    // name, so each file is followed on its own).
    std::vector<std::string> NewErrorLines() {
        std::vector<std::string> fresh;
        for (const auto& [name, lines] : ErrorLinesByFile()) {
            size_t& seen = m_seenLines[name];
            fresh.insert(fresh.end(), lines.begin() + std::min(seen, lines.size()), lines.end());
            seen = lines.size();
        }
        return fresh;
    }

    // Forgets the lines written so far.
    void SkipErrorLines() { (void)NewErrorLines(); }

    static size_t CountContaining(const std::vector<std::string>& lines, const std::string& text) {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }

    TestDirectory m_temp{"routing"};
    fs::path m_dir;
    std::unique_ptr<CUtilityManager> m_manager;
    std::unique_ptr<CKeelwayController> m_controller;
    std::map<std::string, size_t> m_seenLines;  // error lines already looked at, per log file
};

// The lines in the order expected (exactly, as consecutive lines).
#define EXPECT_CHAIN(lines, ...)                                    \
    do {                                                            \
        const std::vector<std::string> expected_{__VA_ARGS__};      \
        EXPECT_EQ(expected_, (lines));                              \
    } while (0)

}  // namespace routing_test
