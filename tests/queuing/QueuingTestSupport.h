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

#include "logging/CThreadSafeQueue.h"
#include "logging/CUtilityManager.h"
#include "logging/ErrorLogItem.h"
#include "mq/CMqQueueManager.h"
#include "mq/CMqText.h"
#include "platform/Clock.h"
#include "platform/PrivateFiles.h"
#include "queuing/MSMQQueueInfo.h"
#include "routing/QMessage.h"
#include "FaultyQueueManager.h"

namespace queuing_test {

namespace fs = std::filesystem;
using keelway::platform::Clock;
using keelway::platform::LocalTime;
using keelway::platform::PrivateFiles;

constexpr uint32_t kWaitMs = 20000;  // only ever reached when something hangs

// One message as the store holds it.
struct StoredMessage {
    std::string strBody;
    std::string strLabel;
    uint32_t nAppSpecific = 0;
    uint32_t nPriority = 0;
    uint32_t nDelivery = 0;
    uint32_t nTimeToBeReceived = 0;
    uint32_t nTimeToReachQueue = 0;
};

// "Class | Function | Severity | message" of one error line.
struct ErrorLine {
    std::string strClass, strFunction, strSeverity, strMessage;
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
    static LocalTime FixedTime() {
        LocalTime t;
        t.year = 2013;
        t.month = 3;
        t.day = 5;
        t.hour = 7;
        t.minute = 5;
        t.second = 9;
        return t;
    }

    void SetUp() override {
        m_previousDir = fs::current_path();
        m_strTemp = PrivateFiles::MakeTemporaryDirectory("keelway-queuing-");
        ASSERT_FALSE(m_strTemp.empty());
        fs::current_path(m_strTemp);
        Clock::SetFixed(FixedTime(), 1362467109);
        m_manager = std::make_unique<CUtilityManager>();
        g_pcUtilityManager = m_manager.get();
        ASSERT_EQ(0, m_manager->PrepareErrorLog().nStatus);
        m_mq = std::make_unique<CMqQueueManager>(m_strTemp + "/store");
        m_faulty = std::make_unique<FaultyQueueManager>(*m_mq);
        IQueueManager::Install(m_mq.get());
    }

    void TearDown() override {
        TakeErrorLines();
        g_pcUtilityManager = nullptr;
        m_manager.reset();
        IQueueManager::Install(nullptr);
        m_faulty.reset();
        m_mq.reset();
        Clock::UseSystem();
        fs::current_path(m_previousDir);
        PrivateFiles::RemoveTree(m_strTemp);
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
        for (;;) {
            std::vector<uint8_t> body(65536);
            MqWChar label[260] = {};
            const MqPropId ids[] = {PROPID_M_BODY_SIZE, PROPID_M_BODY, PROPID_M_LABEL_LEN,
                                    PROPID_M_LABEL, PROPID_M_APPSPECIFIC, PROPID_M_PRIORITY,
                                    PROPID_M_DELIVERY, PROPID_M_TIME_TO_BE_RECEIVED,
                                    PROPID_M_TIME_TO_REACH_QUEUE};
            constexpr uint32_t n = sizeof(ids) / sizeof(ids[0]);
            MqPropId aIds[n];
            MqPropVariant vars[n] = {};
            for (uint32_t i = 0; i < n; ++i) {
                aIds[i] = ids[i];
                vars[i].vt = VT_NULL;
            }
            vars[0].vt = VT_UI4;
            vars[1].vt = VT_VECTOR | VT_UI1;
            vars[1].caub.count = static_cast<uint32_t>(body.size());
            vars[1].caub.data = body.data();
            vars[2].vt = VT_UI4;
            vars[2].ulVal = 260;
            vars[3].vt = VT_LPWSTR;
            vars[3].pwszVal = label;
            MqResult status[n] = {};
            MqMessageProps props{n, aIds, vars, status};
            if (MqFailed(m_mq->MQReceiveMessage(h, 0, MQ_ACTION_RECEIVE, &props, nullptr, nullptr,
                                                 kMqNullHandle, nullptr))) {
                break;
            }
            StoredMessage m;
            m.strBody.assign(reinterpret_cast<const char*>(body.data()), vars[0].ulVal);
            m.strLabel = CMqText::ToUtf8(label, vars[2].ulVal > 0 ? vars[2].ulVal - 1 : 0);
            m.nAppSpecific = vars[4].ulVal;
            m.nPriority = vars[5].bVal;
            m.nDelivery = vars[6].bVal;
            m.nTimeToBeReceived = vars[7].ulVal;
            m.nTimeToReachQueue = vars[8].ulVal;
            out.push_back(m);
        }
        EXPECT_EQ(kMqOk, m_mq->MQCloseQueue(h));
        return out;
    }

    // The error lines queued so far, oldest first.
    std::vector<ErrorLine> TakeErrorLines() {
        std::vector<ErrorLine> lines;
        if (!m_manager) return lines;
        CThreadSafeQueue& queue = m_manager->GetErrorQueue();
        while (void* pItem = queue.Pop()) {
            auto* item = static_cast<ErrorLogItem*>(pItem);
            std::vector<std::string> fields;
            std::string text = item->szText;
            size_t start = 0;
            for (;;) {
                size_t bar = text.find(" | ", start);
                fields.push_back(text.substr(start, bar == std::string::npos ? bar : bar - start));
                if (bar == std::string::npos) break;
                start = bar + 3;
            }
            delete item;
            queue.MarkDone();
            // time | error text | status | class | function | severity | message
            if (fields.size() >= 7) {
                std::string message = fields[6];
                for (size_t i = 7; i < fields.size(); ++i) message += " | " + fields[i];
                lines.push_back({fields[3], fields[4], fields[5], message});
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

    fs::path m_previousDir;
    std::string m_strTemp;
    std::unique_ptr<CUtilityManager> m_manager;
    std::unique_ptr<CMqQueueManager> m_mq;
    std::unique_ptr<FaultyQueueManager> m_faulty;
};

}  // namespace queuing_test
