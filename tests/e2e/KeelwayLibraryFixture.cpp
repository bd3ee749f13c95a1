#include "KeelwayLibraryFixture.h"

#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "platform/Environment.h"
#include "support/FixedText.h"
#include "support/HostRecords.h"
#include "support/LogFileText.h"
#include "support/StoreReader.h"

namespace keelway_test {

namespace fs = std::filesystem;
using namespace keelway::mq;

std::string KeelwayLibraryFixture::QueuePath(int id) { return "DIRECT=OS:" + QueueName(id); }

std::string KeelwayLibraryFixture::QueueName(int id) { return ".\\private$\\kw" + std::to_string(id); }

SyncKeelwayMsg KeelwayLibraryFixture::Sync(int16_t code, const std::string& entity, int16_t recoveryID) {
    return HostRecords::Sync(code, entity, recoveryID, "desk ");
}

ChannelInitialisationParameters KeelwayLibraryFixture::InitRecord(const std::vector<Instance>& instances,
                                                                  int16_t sendThreads, int16_t technique,
                                                                  const std::string& logFileName) {
    ChannelInitialisationParameters init;
    std::memset(&init, 0, sizeof(init));
    init.m_stHeader.m_nMsgCode = KEELWAY_MSG_INITIALISE;
    for (size_t i = 0; i < instances.size(); ++i) {
        KeelwayInfo& e = init.m_stKeelwayInfo[i];
        SetText(e.m_szKeelwayText, "recovery " + std::to_string(instances[i].nRecoveryID));
        SetText(e.m_szQueuePath, QueuePath(instances[i].nRecoveryID));
        e.m_nRecoveryID = instances[i].nRecoveryID;
        e.m_nTransactionKind = instances[i].nTransactionKind;
    }
    init.m_nKeelwayCount = static_cast<int32_t>(instances.size());
    init.m_nSendThreadCount = sendThreads;
    init.m_nCompressionTechnique = technique;
    SetText(init.m_szLogFileName, logFileName);
    return init;
}

std::vector<std::vector<std::string>> KeelwayLibraryFixture::LogLines() {
    std::vector<std::vector<std::string>> lines;
    // The first file (default tail) holds what came before the initialisation.
    for (const auto& name : LogFileText::FileNames("ZAZLogs", "ZAZErrorsLog.txt")) {
        std::string unterminated;
        const auto fileLines = LogFileText::SplitLines(
            LogFileText::Read(fs::path("ZAZLogs") / name), "\r\n", &unterminated);
        for (const auto& line : fileLines) lines.push_back(LogFileText::Fields(line));
        EXPECT_TRUE(unterminated.empty()) << "line without its end in " << name;
        if (!unterminated.empty()) lines.push_back(LogFileText::Fields(unterminated));
    }
    return lines;
}

std::vector<std::string> KeelwayLibraryFixture::ErrorTails(const std::vector<std::vector<std::string>>& lines) {
    std::vector<std::string> tails;
    for (const auto& f : lines) {
        if (f.size() == 7) tails.push_back(f[3] + " | " + f[4] + " | " + f[5] + " | " + f[6]);
    }
    return tails;
}

std::vector<StoredMessage> KeelwayLibraryFixture::Drain(CMqQueueManager& mq, const std::string& queue) {
    std::vector<StoredMessage> messages;
    MqQueueHandle handle = kMqNullHandle;
    EXPECT_EQ(kMqOk, mq.OpenQueueByName(queue, MQ_RECEIVE_ACCESS, &handle)) << queue;
    if (handle == kMqNullHandle) return messages;
    for (;;) {
        StoredMessage r;
        MqResult result = StoreReader::Receive(mq, handle, 0, r, 16384);
        if (result == kMqErrorIoTimeout) break;
        EXPECT_EQ(kMqOk, result) << CMqQueueManager::ResultText(result);
        if (MqFailed(result)) break;
        messages.push_back(r);
    }
    mq.MQCloseQueue(handle);
    return messages;
}

void KeelwayLibraryFixture::ExpectLifelineProperties(const StoredMessage& message) {
    EXPECT_EQ("ZAZ_KEELWAY_LIFELINE", message.strLabel);
    EXPECT_EQ(51u, message.nAppSpecific);
    EXPECT_EQ(3u, message.nPriority);
    EXPECT_EQ(MQMSG_DELIVERY_EXPRESS, message.nDelivery);
}

std::string KeelwayLibraryFixture::Inflate(const std::string& body) {
    std::vector<unsigned char> out(8192);
    uLongf length = static_cast<uLongf>(out.size());
    int rc = uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(body.data()),
                        static_cast<uLong>(body.size()));
    EXPECT_EQ(Z_OK, rc);
    if (rc != Z_OK) return std::string();
    return std::string(reinterpret_cast<const char*>(out.data()), length);
}

void KeelwayLibraryFixture::SetUp() {
    ASSERT_TRUE(m_temp.Enter());
    const fs::path store = m_temp.Path() / "mq";
    fs::create_directories(store);
    ASSERT_TRUE(keelway::platform::Environment::Set(CMqQueueManager::kStoreRootVariable, store.string()));
    m_mq = std::make_unique<CMqQueueManager>();
    for (int id = 1; id <= kQueueCount; ++id) {
        ASSERT_EQ(kMqOk, m_mq->CreateQueue(QueuePath(id))) << QueuePath(id);
    }
    Load();
}

void KeelwayLibraryFixture::TearDown() {
    Unload();
    m_mq.reset();
    keelway::platform::Environment::Unset(CMqQueueManager::kStoreRootVariable);
    m_temp.Leave();
}

void KeelwayLibraryFixture::Load() {
    std::string error;
    ASSERT_TRUE(LoadApi(m_library, KEELWAY_SO_PATH, m_api, &error)) << error;
}

void KeelwayLibraryFixture::Unload() {
    m_library.Close();
    m_api = KeelwayApi();
}

void KeelwayLibraryFixture::StartWith(const ChannelInitialisationParameters& init) {
    ASSERT_EQ(0, m_api.InitialiseKeelway(&init, sizeof(init)));
    for (int16_t code : {KEELWAY_MSG_SYNC_START, KEELWAY_MSG_SYNC_END}) {
        auto sync = Sync(code);
        ASSERT_EQ(0, m_api.SynchronizeKeelwayInfo(&sync, sizeof(sync)));
    }
    auto start = HostRecords::Start();
    ASSERT_EQ(0, m_api.StartKeelway(&start, sizeof(start)));
}

void KeelwayLibraryFixture::Open(int16_t id) {
    auto open = HostRecords::State(id, KEELWAY_STATE_OPEN);
    ASSERT_EQ(0, m_api.SetKeelwayState(&open, sizeof(open))) << id;
}

StoredMessage KeelwayLibraryFixture::Receive(int id) {
    constexpr uint32_t kWaitMs = 20000;
    StoredMessage message;
    MqQueueHandle handle = kMqNullHandle;
    EXPECT_EQ(kMqOk, m_mq->OpenQueueByName(QueueName(id), MQ_RECEIVE_ACCESS, &handle));
    if (handle == kMqNullHandle) return message;
    EXPECT_EQ(kMqOk, StoreReader::Receive(*m_mq, handle, kWaitMs, message, 16384)) << QueueName(id);
    m_mq->MQCloseQueue(handle);
    return message;
}

}  // namespace keelway_test
