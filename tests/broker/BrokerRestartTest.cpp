// The broker stopped and killed under a forwarder: nothing is lost, and only messages that were
// not confirmed come twice, with their message id. These tests stop and kill a node of their own,
// started once for all of them (they run in one process, one after the other).
#include <gtest/gtest.h>

#include <memory>

#include "platform/Environment.h"

#include "BrokerTestSupport.h"
#include "mq/remote/CMqAmqpConnection.h"
#include "mq/remote/CMqForwarder.h"
#include "mq/CMqText.h"

namespace brokertest {
namespace {

using namespace keelway::mq;
using keelway::platform::Environment;

constexpr uint32_t kDeliveryTimeoutMs = 60000;

class BrokerRestartTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (SharedBrokerUrl().empty() && !RunningInCi()) return;  // skipped, see SetUp
        s_pBroker = new OwnBroker();
        if (!s_pBroker->Start()) {
            delete s_pBroker;
            s_pBroker = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete s_pBroker;
        s_pBroker = nullptr;
    }
    void SetUp() override {
        if (SharedBrokerUrl().empty() && !RunningInCi()) {
            GTEST_SKIP() << "no test broker (run through scripts/test, or scripts/broker run ctest)";
        }
        ASSERT_NE(nullptr, s_pBroker) << "the test's own broker node did not start (scripts/broker start)";
    }

    // Sends "m0".."m<count-1>" from first on.
    static void SendRange(CMqQueueManager& mq, MqQueueHandle queue, int first, int count) {
        for (int i = first; i < first + count; ++i) ASSERT_EQ(kMqOk, Send(mq, queue, "m" + std::to_string(i)));
        // Committed, so that the outgoing queue's count includes them.
        uint64_t lost = 0;
        ASSERT_EQ(kMqOk, mq.SettleSends(queue, true, nullptr, &lost));
    }

    static OwnBroker* s_pBroker;
};

OwnBroker* BrokerRestartTest::s_pBroker = nullptr;

TEST_F(BrokerRestartTest, MessagesSentWhileTheBrokerIsStoppedWaitAndArriveWhenItIsBack) {
    const std::string target = "keelway/10.0.0.20/stopped";
    ASSERT_TRUE(DeleteQueue(s_pBroker->Url(), target));
    BrokerStore store("10.0.0.20 " + s_pBroker->Url() + "\n");
    CMqQueueManager mq(store.Root());
    MqQueueHandle queue = OpenSend(mq, "DIRECT=TCP:10.0.0.20\\private$\\stopped");
    SendRange(mq, queue, 0, 500);
    ASSERT_TRUE(s_pBroker->Halt());
    SendRange(mq, queue, 500, 500);
    EXPECT_TRUE(WaitFor([&] { return store.Outgoing("10.0.0.20") > 0; }, kDeliveryTimeoutMs)) << "they wait";
    ASSERT_TRUE(s_pBroker->Start());
    mq.RetryForwarding();  // rather than wait for the backoff
    ASSERT_TRUE(AllForwarded(mq, queue, store, "10.0.0.20", kDeliveryTimeoutMs));
    std::vector<WireMessage> messages;
    ASSERT_TRUE(TakeAll(s_pBroker->Url(), target, &messages));
    ExpectNoneLost(messages, 1000, CMqForwarder::kWindow + CMqForwarder::kRemoveBacklog);
}

TEST_F(BrokerRestartTest, ABrokerKilledInTheMiddleOfAWindowLosesNothing) {
    const std::string target = "keelway/10.0.0.21/killed";
    ASSERT_TRUE(DeleteQueue(s_pBroker->Url(), target));
    BrokerStore store("10.0.0.21 " + s_pBroker->Url() + "\n");
    CMqQueueManager mq(store.Root());
    MqQueueHandle queue = OpenSend(mq, "DIRECT=TCP:10.0.0.21\\private$\\killed");
    constexpr int kMessages = 4000;
    SendRange(mq, queue, 0, kMessages / 2);
    // Killed while the forwarder keeps up with the sends: some confirmed, more in flight.
    ASSERT_TRUE(WaitFor([&] { return store.Outgoing("10.0.0.21") < kMessages / 2; }, kDeliveryTimeoutMs));
    // The broker keeps a queue declared a moment ago only in its metadata log's buffer, which a
    // kill loses with the queue and its messages; confirmed messages themselves are on disk.
    ASSERT_TRUE(s_pBroker->Sync());
    ASSERT_TRUE(s_pBroker->Kill());
    SendRange(mq, queue, kMessages / 2, kMessages / 2);
    ASSERT_TRUE(s_pBroker->Start());
    mq.RetryForwarding();  // rather than wait for the backoff
    ASSERT_TRUE(AllForwarded(mq, queue, store, "10.0.0.21", kDeliveryTimeoutMs));
    std::vector<WireMessage> messages;
    ASSERT_TRUE(TakeAll(s_pBroker->Url(), target, &messages));
    ExpectNoneLost(messages, kMessages, CMqForwarder::kWindow + CMqForwarder::kRemoveBacklog);
}

TEST_F(BrokerRestartTest, AFrozenBrokerIsFoundWithinTwoHeartbeatsAndTheMessagesWait) {
    constexpr uint32_t kHeartbeatS = 2;
    ASSERT_TRUE(Environment::Set(CMqAmqpConnection::kHeartbeatVariable, std::to_string(kHeartbeatS)));
    BrokerStore store("10.0.0.22 " + s_pBroker->Url() + "\n");
    {
        CMqQueueManager mq(store.Root());
        MqQueueHandle queue = OpenSend(mq, "DIRECT=TCP:10.0.0.22\\private$\\frozen");
        SendRange(mq, queue, 0, 10);
        ASSERT_TRUE(AllForwarded(mq, queue, store, "10.0.0.22", kDeliveryTimeoutMs));
        ASSERT_TRUE(s_pBroker->Freeze());
        SendRange(mq, queue, 10, 10);
        // The state leaves "forwarding" (or "idle") once two beats passed without a word.
        std::string state;
        EXPECT_TRUE(WaitFor(
            [&] {
                state = ListedOutgoing(store.Root(), "10.0.0.22").dump();
                return state.find("\"retrying\"") != std::string::npos;
            },
            2 * kHeartbeatS * 1000 + 1500))
            << state;
        EXPECT_EQ(10u, store.Outgoing("10.0.0.22")) << "they wait";
        ASSERT_TRUE(s_pBroker->Thaw());
        mq.RetryForwarding();
        EXPECT_TRUE(AllForwarded(mq, queue, store, "10.0.0.22", kDeliveryTimeoutMs));
    }
    Environment::Unset(CMqAmqpConnection::kHeartbeatVariable);
}

}  // namespace
}  // namespace brokertest
