// The send routes through libkeelway.so as a host reaches them: refused sends with the chain of
// lines each leaves, and an instance queue that is closed, opened, closed and opened again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KeelwayLibraryFixture.h"
#include "keelway/keelway.h"
#include "mq/CMqQueueManager.h"
#include "support/HostRecords.h"
#include "support/TestDirectory.h"

namespace {

using keelway_test::HostRecords;
using keelway_test::StoredMessage;
using keelway_test::TestDirectory;
using namespace keelway::mq;

const char* const kExportFailed = "Dll Main | SendToKeelway | Very High Severity | SendToKeelway failed.";

class RoutesThroughTheLibraryTest : public keelway_test::KeelwayLibraryFixture {
protected:
    void Send(const SendToKeelwayMsg& record, int16_t expected = 0) {
        EXPECT_EQ(expected, m_api.SendToKeelway(&record, sizeof(record)));
    }
    void Stop() {
        auto stop = HostRecords::Stop();
        ASSERT_EQ(0, m_api.StopKeelway(&stop, sizeof(stop)));
    }
};

SendToKeelwayMsg Specific(const std::string& data, const std::string& routingCode) {
    return HostRecords::Send(KEELWAY_MSG_SEND_SPECIFIC, data, routingCode);
}

// A routing code that fills all 6 bytes of its field, with no terminating zero.
SendToKeelwayMsg Unterminated(const std::string& data, const std::string& sixCharacters) {
    SendToKeelwayMsg record = Specific(data, "");
    std::memcpy(record.m_szRoutingCode, sixCharacters.data(), sizeof(record.m_szRoutingCode));
    return record;
}

std::vector<std::string> SpecificChain(const std::string& controllerMessage) {
    return {"CKeelwayController | SendToSpecificKeelway | Very High Severity | " + controllerMessage,
            "CConsumerInterface | BuildMsgNSendToSpecificRecovery | Very High Severity | "
            "SendToSpecificKeelway failed.",
            "CConsumerInterface | SendToKeelway | Very High Severity | "
            "BuildMsgNSendToSpecificRecovery Failed.",
            kExportFailed};
}

std::vector<std::string> ReservedCodeChain() {
    return {"CConsumerInterface | SendToKeelway | Very High Severity | "
            "Default in switch - invalid MsgCode.",
            kExportFailed};
}

// Each refused send returns -1, leaves its chain and places nothing; a send on a working route
// right after it is the only message delivered.
TEST_F(RoutesThroughTheLibraryTest, RefusedSendsLeaveTheirChainAndDeliverNothing) {
    const std::vector<Instance> transactional = {{1, KEELWAY_TRANSACTIONAL}};
    const std::vector<Instance> nonTransactionalOnly = {{3, KEELWAY_NON_TRANSACTIONAL},
                                                        {4, KEELWAY_NON_TRANSACTIONAL}};
    auto reserved = [](int16_t code) { return HostRecords::Send(code, "reserved", "1"); };
    const struct Case {
        const char* name;
        std::vector<Instance> instances;
        SendToKeelwayMsg refused;
        std::vector<std::string> chain;
        SendToKeelwayMsg working;
        int workingQueue;
    } cases[] = {
        {"unregistered recovery ID", transactional, Specific("lost", "9"),
         SpecificChain("GetRecoveryInstanceInfo Failed."), Specific("kept", "1"), 1},
        {"recovery ID 0", transactional, Specific("lost", "0"), SpecificChain("RecoveryID Invalid."),
         Specific("kept", "1"), 1},
        {"routing code not numeric", transactional, Specific("lost", "desk1"),
         SpecificChain("RecoveryID Invalid."), Specific("kept", " 1"), 1},
        {"routing code empty", transactional, Specific("lost", ""), SpecificChain("RecoveryID Invalid."),
         Specific("kept", "1"), 1},
        // All 6 characters count: an unterminated "000010" is 10 (not registered), not 1.
        {"unterminated routing code", transactional, Unterminated("lost", "000010"),
         SpecificChain("GetRecoveryInstanceInfo Failed."), Unterminated("kept", "000001"), 1},
        {"routing code above 32767", transactional, Specific("lost", "32768"), SpecificChain("RecoveryID Invalid."),
         Specific("kept", "1"), 1},
        {"code 10208", transactional, reserved(10208), ReservedCodeChain(), Specific("kept", "1"), 1},
        {"code 10210", transactional, reserved(10210), ReservedCodeChain(), Specific("kept", "1"), 1},
        {"default route without a transactional instance", nonTransactionalOnly,
         HostRecords::Send(KEELWAY_MSG_SEND_DEFAULT, "lost"),
         {"CKeelwayController | SendToDefaultKeelway | Very High Severity | DefaultRecoveryInstance Null.",
          "CConsumerInterface | BuildMsgNSendToAppropiateRecovery | Very High Severity | "
          "SendToDefaultKeelway failed.",
          "CConsumerInterface | SendToKeelway | Very High Severity | "
          "BuildMsgNSendToAppropiateRecovery Failed.",
          kExportFailed},
         HostRecords::Send(KEELWAY_MSG_SEND_NON_TRANS, "kept"), 4},  // the last one is the route's
    };

    Unload();  // each case loads the library afresh in a working directory of its own
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDirectory caseDirectory{"e2e-route"};
        ASSERT_TRUE(caseDirectory.Enter());
        ASSERT_NO_FATAL_FAILURE(Load());
        ASSERT_EQ(0, m_api.InitializeKeelwayErrorLoggerThread());
        ASSERT_NO_FATAL_FAILURE(StartWith(InitRecord(c.instances, 1, 0, "Routes.txt")));
        for (const Instance& i : c.instances) ASSERT_NO_FATAL_FAILURE(Open(i.nRecoveryID));

        Send(c.refused, -1);
        Send(c.working);
        ASSERT_NO_FATAL_FAILURE(Stop());  // writes out every queued line

        EXPECT_EQ(c.chain, ErrorTails(LogLines()));
        for (int id = 1; id <= kQueueCount; ++id) {
            const auto messages = Drain(*m_mq, QueueName(id));
            if (id != c.workingQueue) {
                EXPECT_TRUE(messages.empty()) << QueueName(id);
                continue;
            }
            ASSERT_EQ(1u, messages.size());
            EXPECT_EQ("kept", messages[0].strBody);
            ExpectLifelineProperties(messages[0]);
        }
        Unload();
        caseDirectory.Leave();
    }
}

// Instances 1 and 2 share the one send thread, so a marker received from queue 2 shows that
// every earlier message for instance 1 has been processed.
TEST_F(RoutesThroughTheLibraryTest, ClosedQueueDropsItsMessagesUntilItIsOpenedAgain) {
    ASSERT_EQ(0, m_api.InitializeKeelwayErrorLoggerThread());
    ASSERT_NO_FATAL_FAILURE(StartWith(
        InitRecord({{1, KEELWAY_TRANSACTIONAL}, {2, KEELWAY_TRANSACTIONAL}}, 1, 0, "Closed.txt")));
    ASSERT_NO_FATAL_FAILURE(Open(2));
    std::vector<StoredMessage> delivered;
    auto settle = [&](const std::string& marker) {
        Send(Specific(marker, "2"));
        delivered.push_back(Receive(2));
        EXPECT_EQ(marker, delivered.back().strBody);
    };

    Send(Specific("before open", "1"));  // registered closed: taken, logged, dropped
    settle("marker 1");
    ASSERT_NO_FATAL_FAILURE(Open(1));
    Send(Specific("while open", "1"));
    settle("marker 2");
    auto close = HostRecords::State(1, KEELWAY_STATE_CLOSE);
    ASSERT_EQ(0, m_api.SetKeelwayState(&close, sizeof(close)));
    Send(Specific("after close", "1"));
    settle("marker 3");
    ASSERT_NO_FATAL_FAILURE(Open(1));
    for (const char* body : {"reopened 1", "reopened 2", "reopened 3"}) Send(Specific(body, "1"));
    Send(HostRecords::Send(KEELWAY_MSG_SEND_DEFAULT, "reopened by default"));  // 2 is the default
    ASSERT_NO_FATAL_FAILURE(Stop());

    const std::vector<std::string> dropped = {
        "CSpecMSMQSendQueue | SendMsgToQ | Very High Severity | Queue not open.",
        "CSpecificMSMQWrapper | SendMsgToQueue | Very High Severity | SendMsgToQ.",
        "CQSendMessageProcessor | SendMessageToSpecificQ | High Severity | SendMsgToQueue failed.",
        "CQSendMessageProcessor | DoSpecificProcessing | High Severity | SendMessageToSpecificQ Failed.",
        "CProcessorDrainer | DoSpecificProcessing | Normal Severity | DoSpecificProcessing failed."};
    std::vector<std::string> twice = dropped;
    twice.insert(twice.end(), dropped.begin(), dropped.end());
    EXPECT_EQ(twice, ErrorTails(LogLines()));

    std::vector<std::string> bodies;
    for (const StoredMessage& m : Drain(*m_mq, QueueName(1))) {
        bodies.push_back(m.strBody);
        delivered.push_back(m);
    }
    EXPECT_EQ((std::vector<std::string>{"while open", "reopened 1", "reopened 2", "reopened 3"}), bodies);
    const auto byDefault = Drain(*m_mq, QueueName(2));
    ASSERT_EQ(1u, byDefault.size());
    EXPECT_EQ("reopened by default", byDefault[0].strBody);
    delivered.push_back(byDefault[0]);
    for (const StoredMessage& m : delivered) {
        SCOPED_TRACE(m.strBody);
        ExpectLifelineProperties(m);
    }
}

}  // namespace
