#pragma once
// Helpers for the queue manager tests: a store in a fresh temporary directory per test, and
// property sets that own their buffers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mq/CMqQueueManager.h"
#include "mq/CMqText.h"
#include "platform/PrivateFiles.h"

namespace mqtest {

using namespace keelway::mq;

inline std::string Hex(MqResult result) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<uint32_t>(result));
    return text;
}

// Compares result codes and prints both in hexadecimal.
#define EXPECT_MQ(expected, actual) EXPECT_EQ(mqtest::Hex(expected), mqtest::Hex(actual))
#define ASSERT_MQ(expected, actual) ASSERT_EQ(mqtest::Hex(expected), mqtest::Hex(actual))

inline std::u16string W(const std::string& text) { return CMqText::ToUtf16(text); }

// A send property set built entry by entry.
class SendProps {
public:
    SendProps& Body(const std::string& bytes) {
        m_body = bytes;
        MqPropVariant v{};
        v.vt = VT_VECTOR | VT_UI1;
        v.caub.count = static_cast<uint32_t>(m_body.size());
        v.caub.data = reinterpret_cast<uint8_t*>(m_body.data());
        return Add(PROPID_M_BODY, v);
    }
    SendProps& Label(const std::u16string& label) {
        m_label = label;
        MqPropVariant v{};
        v.vt = VT_LPWSTR;
        v.pwszVal = m_label.data();
        return Add(PROPID_M_LABEL, v);
    }
    SendProps& UI1(MqPropId id, uint8_t value) {
        MqPropVariant v{};
        v.vt = VT_UI1;
        v.bVal = value;
        return Add(id, v);
    }
    SendProps& UI4(MqPropId id, uint32_t value) {
        MqPropVariant v{};
        v.vt = VT_UI4;
        v.ulVal = value;
        return Add(id, v);
    }
    SendProps& Raw(MqPropId id, const MqPropVariant& value) { return Add(id, value); }

    MqMessageProps* Get() {
        m_props.cProp = static_cast<uint32_t>(m_ids.size());
        m_props.aPropID = m_ids.data();
        m_props.aPropVar = m_values.data();
        m_statuses.assign(m_ids.size(), 0);
        m_props.aStatus = m_statuses.data();
        // The body and label pointers move when the strings do; point them again.
        for (size_t i = 0; i < m_ids.size(); ++i) {
            if (m_ids[i] == PROPID_M_BODY && m_values[i].caub.data != nullptr) {
                m_values[i].caub.data = reinterpret_cast<uint8_t*>(m_body.data());
            }
            if (m_ids[i] == PROPID_M_LABEL && m_values[i].pwszVal != nullptr) m_values[i].pwszVal = m_label.data();
        }
        return &m_props;
    }
    const std::vector<MqResult>& Statuses() const { return m_statuses; }

private:
    SendProps& Add(MqPropId id, const MqPropVariant& value) {
        m_ids.push_back(id);
        m_values.push_back(value);
        return *this;
    }
    std::string m_body;
    std::u16string m_label;
    std::vector<MqPropId> m_ids;
    std::vector<MqPropVariant> m_values;
    std::vector<MqResult> m_statuses;
    MqMessageProps m_props{};
};

// A receive property set with buffers for everything a message carries.
class ReceiveProps {
public:
    explicit ReceiveProps(uint32_t bodyCapacity = 8192, uint32_t labelCapacity = 260)
        : m_body(bodyCapacity), m_label(labelCapacity), m_respQueue(100), m_msgId(kMqMessageIdBytes) {
        Add(PROPID_M_BODY_SIZE, VT_UI4);
        MqPropVariant& body = Add(PROPID_M_BODY, VT_VECTOR | VT_UI1);
        body.caub.count = bodyCapacity;
        body.caub.data = m_body.data();
        Add(PROPID_M_LABEL_LEN, VT_UI4).ulVal = labelCapacity;
        Add(PROPID_M_LABEL, VT_LPWSTR).pwszVal = m_label.data();
        Add(PROPID_M_RESP_QUEUE_LEN, VT_UI4).ulVal = 100;
        Add(PROPID_M_RESP_QUEUE, VT_LPWSTR).pwszVal = m_respQueue.data();
        Add(PROPID_M_APPSPECIFIC, VT_UI4);
        Add(PROPID_M_PRIORITY, VT_NULL);
        MqPropVariant& id = Add(PROPID_M_MSGID, VT_VECTOR | VT_UI1);
        id.caub.count = kMqMessageIdBytes;
        id.caub.data = m_msgId.data();
        Add(PROPID_M_DELIVERY, VT_NULL);
        Add(PROPID_M_TIME_TO_BE_RECEIVED, VT_NULL);
        Add(PROPID_M_TIME_TO_REACH_QUEUE, VT_NULL);
        Add(PROPID_M_SENTTIME, VT_NULL);
        m_props.cProp = static_cast<uint32_t>(m_ids.size());
        m_props.aPropID = m_ids.data();
        m_props.aPropVar = m_values.data();
        m_props.aStatus = m_statuses.data();
    }
    ReceiveProps(const ReceiveProps&) = delete;
    ReceiveProps& operator=(const ReceiveProps&) = delete;

    MqMessageProps* Get() { return &m_props; }
    const MqPropVariant& Value(MqPropId id) const {
        for (size_t i = 0; i < m_ids.size(); ++i) {
            if (m_ids[i] == id) return m_values[i];
        }
        static MqPropVariant none{};
        return none;
    }
    std::string Body() const {
        return std::string(reinterpret_cast<const char*>(m_body.data()), Value(PROPID_M_BODY_SIZE).ulVal);
    }
    std::string Label() const {
        size_t length = Value(PROPID_M_LABEL_LEN).ulVal;
        return CMqText::ToUtf8(m_label.data(), length > 0 ? length - 1 : 0);
    }
    uint32_t Sequence() const {
        return static_cast<uint32_t>(m_msgId[16]) | static_cast<uint32_t>(m_msgId[17]) << 8 |
               static_cast<uint32_t>(m_msgId[18]) << 16 | static_cast<uint32_t>(m_msgId[19]) << 24;
    }

private:
    MqPropVariant& Add(MqPropId id, MqVarType vt) {
        m_ids.push_back(id);
        MqPropVariant v{};
        v.vt = vt;
        m_values.push_back(v);
        m_statuses.push_back(0);
        return m_values.back();
    }
    std::vector<uint8_t> m_body;
    std::vector<MqWChar> m_label;
    std::vector<MqWChar> m_respQueue;
    std::vector<uint8_t> m_msgId;
    std::vector<MqPropId> m_ids;
    std::vector<MqPropVariant> m_values;
    std::vector<MqResult> m_statuses;
    MqMessageProps m_props{};
};

// A read-only connection of its own to a queue file, as a recovery process in another
// language opens one; it can neither write nor checkpoint.
class ReadOnlyQueueFile {
public:
    explicit ReadOnlyQueueFile(const std::string& file) {
        sqlite3_open_v2(("file:" + file + "?mode=ro").c_str(), &m_pDb, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                        nullptr);
        sqlite3_busy_timeout(m_pDb, 30000);
    }
    ~ReadOnlyQueueFile() { sqlite3_close(m_pDb); }
    ReadOnlyQueueFile(const ReadOnlyQueueFile&) = delete;
    ReadOnlyQueueFile& operator=(const ReadOnlyQueueFile&) = delete;

    // The first column of the first row as text; "error: ..." when the statement fails.
    std::string Query(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        std::string value;
        if (sqlite3_prepare_v2(m_pDb, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            return std::string("error: ") + sqlite3_errmsg(m_pDb);
        }
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            value = text == nullptr ? "" : reinterpret_cast<const char*>(text);
        } else if (rc != SQLITE_DONE) {
            value = std::string("error: ") + sqlite3_errmsg(m_pDb);
        }
        sqlite3_finalize(statement);
        return value;
    }

private:
    sqlite3* m_pDb = nullptr;
};

// A fresh store root per test, removed afterwards.
class MqStoreTest : public ::testing::Test {
public:
    void SetUp() override {
        m_strTemp = keelway::platform::PrivateFiles::MakeTemporaryDirectory("keelway-mq-test-");
        ASSERT_FALSE(m_strTemp.empty());
        m_strRoot = m_strTemp + "/store";
        m_pMq = std::make_unique<CMqQueueManager>(m_strRoot);
    }
    void TearDown() override {
        m_pMq.reset();
        keelway::platform::PrivateFiles::RemoveTree(m_strTemp);
    }

    // Creates ".\private$\<name>" and returns its format name.
    std::u16string MakeQueue(const std::string& name) {
        bool created = false;
        EXPECT_MQ(kMqOk, m_pMq->CreateQueue(".\\private$\\" + name, &created));
        EXPECT_TRUE(created);
        return W("DIRECT=OS:.\\private$\\" + name);
    }
    MqQueueHandle Open(const std::u16string& formatName, uint32_t access) {
        MqQueueHandle handle = kMqNullHandle;
        EXPECT_MQ(kMqOk, m_pMq->MQOpenQueue(formatName.c_str(), access, MQ_DENY_NONE, &handle));
        return handle;
    }
    MqResult Send(MqQueueHandle queue, const std::string& body, uint8_t priority = 3,
                  uint8_t delivery = MQMSG_DELIVERY_EXPRESS) {
        SendProps props;
        props.Body(body).UI1(PROPID_M_PRIORITY, priority).UI1(PROPID_M_DELIVERY, delivery);
        return m_pMq->MQSendMessage(queue, props.Get(), nullptr);
    }
    // Receives one message's body without waiting; "" with a failure in *result.
    std::string ReceiveBody(MqQueueHandle queue, MqResult* result = nullptr, uint32_t action = MQ_ACTION_RECEIVE,
                            MqCursorHandle cursor = kMqNullHandle) {
        ReceiveProps props;
        MqResult r = m_pMq->MQReceiveMessage(queue, 0, action, props.Get(), nullptr, nullptr, cursor, nullptr);
        if (result != nullptr) *result = r;
        return MqSucceeded(r) ? props.Body() : std::string();
    }

    // The database of the local queue ".\private$\<name>" (lower-case letters and digits).
    std::string QueueFile(const std::string& name) const { return m_strRoot + "/queues/" + name + ".db"; }

    std::string m_strTemp;
    std::string m_strRoot;
    std::unique_ptr<CMqQueueManager> m_pMq;
};

}  // namespace mqtest
