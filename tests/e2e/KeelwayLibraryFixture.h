#pragma once
// libkeelway.so as a host loads it: dlopen from a temporary working directory whose queue store
// holds the queues kw1 to kw4, with the helpers that read the log files and the queues back.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "keelway/keelway.h"
#include "mq/CMqQueueManager.h"
#include "platform/DynamicLibrary.h"
#include "support/KeelwayApi.h"
#include "support/StoredMessage.h"
#include "support/TestDirectory.h"

namespace keelway_test {

class KeelwayLibraryFixture : public ::testing::Test {
public:
    using KeelwayApi = keelway_test::KeelwayApi;

    // One configured recovery instance; its queue is QueuePath(nRecoveryID).
    struct Instance {
        int16_t nRecoveryID;
        int16_t nTransactionKind;
    };

    static constexpr int kQueueCount = 4;

    // The path of queue kwN as the host configures it, and its name as the store knows it.
    static std::string QueuePath(int id);
    static std::string QueueName(int id);

    static SyncKeelwayMsg Sync(int16_t code, const std::string& entity = "", int16_t recoveryID = 0);

    // An initialisation record with one entry per instance, texts "recovery N".
    static ChannelInitialisationParameters InitRecord(const std::vector<Instance>& instances,
                                                      int16_t sendThreads, int16_t technique,
                                                      const std::string& logFileName);

    // Every line of every log file below the current directory, each split at " | ".
    static std::vector<std::vector<std::string>> LogLines();

    // The error lines (seven fields) from the class name on: "class | function | severity | message".
    static std::vector<std::string> ErrorTails(const std::vector<std::vector<std::string>>& lines);

    // Takes every message of the queue, in order.
    static std::vector<StoredMessage> Drain(keelway::mq::CMqQueueManager& mq, const std::string& queue);

    // What every delivered message carries, whatever its route: label "ZAZ_KEELWAY_LIFELINE",
    // application value 51, priority 3, express delivery.
    static void ExpectLifelineProperties(const StoredMessage& message);

    // The body of a technique-2 message is one zlib stream of the payload.
    static std::string Inflate(const std::string& body);

protected:
    void SetUp() override;
    void TearDown() override;

    // dlopen with the current directory as the library's working directory, and the exports.
    void Load();
    void Unload();

    // Initialisation, an empty synchronisation and the start, each expected to succeed.
    void StartWith(const ChannelInitialisationParameters& init);
    // Opens the queue of the instance through the library (a state change to open).
    void Open(int16_t id);
    // Waits (up to 20 s) until the queue holds the next message and takes it.
    StoredMessage Receive(int id);

    TestDirectory m_temp{"e2e"};
    std::unique_ptr<keelway::mq::CMqQueueManager> m_mq;
    keelway::platform::DynamicLibrary m_library;
    KeelwayApi m_api;
};

}  // namespace keelway_test
