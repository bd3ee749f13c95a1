#pragma once
// Shared fixture of the queuing tests: a fresh working directory and queue store per test, a
// fixed clock, a utility manager whose error lines the test takes straight off the error
// queue, the real queue manager installed (or a faulty one over it), and readers of the store.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "logging/CUtilityManager.h"
#include "mq/CMqQueueManager.h"
#include "platform/Clock.h"
#include "platform/PrivateFiles.h"
#include "queuing/MSMQQueueInfo.h"
#include "routing/QMessage.h"
#include "support/LogFileText.h"
#include "support/StoreReader.h"
#include "support/TestClock.h"
#include "support/TestDirectory.h"
#include "support/TestUtilityManager.h"
#include "FaultyQueueManager.h"

namespace queuing_test {

namespace fs = std::filesystem;
using keelway::platform::Clock;
using keelway::platform::PrivateFiles;
using keelway_test::LogFileText;
using keelway_test::StoreReader;
using keelway_test::TestClock;
using keelway_test::TestDirectory;
using keelway_test::TestUtilityManager;

constexpr uint32_t kWaitMs = 20000;  // only ever reached when something hangs

using keelway_test::StoredMessage;

// "Class | Function | Severity | message" of one error line.
struct ErrorLine {
    std::string strClass, strFunction, strSeverity, strMessage, strStatus;
    std::string Short() const { return strClass + "::" + strFunction + ": " + strMessage; }
};

inline MSMQQueueInfo QueueInfo(const std::string& key, const std::string& path,
                               int32_t reason = MSMQQueueInfo::kOpenForSend) {
    MSMQQueueInfo info;
    std::snprintf(info.m_szQKey, sizeof(info.m_szQKey), "%s", key.c_str());
    std::snprintf(info.m_szQPath, sizeof(info.m_szQPath), "%s", path.c_str());
    info.m_nQOpenReason = reason;
    return info;
}

inline QMessage Message(const std::string& body) {
    QMessage m;
    m.m_cPayload.SetData(body.data(), static_cast<uint32_t>(body.size()));
    return m;
}

class QueuingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_temp.Enter());
        m_strTemp = m_temp.Path().string();
        TestClock::Fix(2013, 3, 5, 7, 5, 9, 1362467109);
        ASSERT_TRUE(TestUtilityManager::Create(m_manager));
        m_mq = std::make_unique<CMqQueueManager>(m_strTemp + "/store");
        m_faulty = std::make_unique<FaultyQueueManager>(*m_mq);
        IQueueManager::Install(m_mq.get());
    }

    void TearDown() override {
        TakeErrorLines();
        TestUtilityManager::Destroy(m_manager);
        IQueueManager::Install(nullptr);
        m_faulty.reset();
        m_mq.reset();
        Clock::UseSystem();
        m_temp.Leave();
    }

    // Puts the counting, fault-injecting queue manager in front of the real one.
    FaultyQueueManager& UseFaulty() {
        IQueueManager::Install(m_faulty.get());
        return *m_faulty;
    }

    // Creates the local private queue and returns its direct format name.
    std::string MakeQueue(const std::string& name) {
        bool created = false;
        EXPECT_EQ(kMqOk, m_mq->CreateQueue(".\\private$\\" + name, &created));
        return "DIRECT=OS:.\\private$\\" + name;
    }

    // Sends a plain message straight through the queue manager (for the receive side).
    void PutMessage(const std::string& name, const std::string& body, uint32_t appSpecific = 0) {
        MqQueueHandle h = kMqNullHandle;
        ASSERT_EQ(kMqOk, m_mq->OpenQueueByName(".\\private$\\" + name, MQ_SEND_ACCESS, &h));
        std::string bytes = body;
        MqPropId ids[2] = {PROPID_M_BODY, PROPID_M_APPSPECIFIC};
        MqPropVariant vars[2] = {};
        vars[0].vt = VT_VECTOR | VT_UI1;
        vars[0].caub.count = static_cast<uint32_t>(bytes.size());
        vars[0].caub.data = reinterpret_cast<uint8_t*>(bytes.data());
        vars[1].vt = VT_UI4;
        vars[1].ulVal = appSpecific;
        MqMessageProps props{2, ids, vars, nullptr};
        EXPECT_EQ(kMqOk, m_mq->MQSendMessage(h, &props, nullptr));
        EXPECT_EQ(kMqOk, m_mq->MQCloseQueue(h));
    }

    // Takes every message out of the queue, in order, with the properties the send set.
    std::vector<StoredMessage> TakeStored(const std::string& name) {
        std::vector<StoredMessage> out;
        MqQueueHandle h = kMqNullHandle;
        EXPECT_EQ(kMqOk, m_mq->OpenQueueByName(".\\private$\\" + name, MQ_RECEIVE_ACCESS, &h));
        StoredMessage m;
        while (!MqFailed(StoreReader::Receive(*m_mq, h, 0, m))) out.push_back(m);
        EXPECT_EQ(kMqOk, m_mq->MQCloseQueue(h));
        return out;
    }

    // The error lines queued so far, oldest first.
    std::vector<ErrorLine> TakeErrorLines() {
        std::vector<ErrorLine> lines;
        if (!m_manager) return lines;
        for (const std::string& text : TestUtilityManager::TakeQueuedLines(*m_manager)) {
            // time | error text | status | class | function | severity | message
            std::vector<std::string> fields = LogFileText::Fields(text);
            if (fields.size() >= 7) {
                std::string message = fields[6];
                for (size_t i = 7; i < fields.size(); ++i) message += " | " + fields[i];
                lines.push_back({fields[3], fields[4], fields[5], message, fields[2]});
            }
        }
        return lines;
    }

    // "Class::Function: message" of every line queued so far.
    std::vector<std::string> TakeChain() {
        std::vector<std::string> chain;
        for (const ErrorLine& line : TakeErrorLines()) chain.push_back(line.Short());
        return chain;
    }

    TestDirectory m_temp{"queuing"};
    std::string m_strTemp;
    std::unique_ptr<CUtilityManager> m_manager;
    std::unique_ptr<CMqQueueManager> m_mq;
    std::unique_ptr<FaultyQueueManager> m_faulty;
};

}  // namespace queuing_test
