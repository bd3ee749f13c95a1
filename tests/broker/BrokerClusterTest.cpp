// A RabbitMQ cluster of three nodes on 127.0.0.1, every node with a TLS listener, started once
// for every test here (scripts/broker cluster): TLS with verification, and fail-over to the next
// node when the node in use is killed. The kill comes last: it leaves node 1 down.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "BrokerTestSupport.h"
#include "mq/remote/CMqForwarder.h"
#include "mq/CMqText.h"
#include "platform/Clock.h"
#include "platform/PrivateFiles.h"
#include "support/StoreReader.h"

namespace brokertest {
namespace {

using keelway::platform::PrivateFiles;
using namespace keelway::mq;

constexpr uint32_t kDeliveryTimeoutMs = 120000;
constexpr int kNodes = 3;

// A text of a listing; empty when it is null.
std::string Text(const nlohmann::json& listed, const char* key) {
    return listed.contains(key) && listed[key].is_string() ? listed[key].get<std::string>() : std::string();
}

class BrokerClusterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (SharedBrokerUrl().empty() && !RunningInCi()) return;  // skipped, see SetUp
        s_pCluster = new BrokerCluster(kNodes);
        if (!s_pCluster->Start()) {
            delete s_pCluster;
            s_pCluster = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete s_pCluster;
        s_pCluster = nullptr;
    }
    void SetUp() override {
        if (SharedBrokerUrl().empty() && !RunningInCi()) {
            GTEST_SKIP() << "no test broker (run through scripts/test, or scripts/broker run ctest)";
        }
        ASSERT_NE(nullptr, s_pCluster) << "the cluster did not start (scripts/broker cluster start)";
    }
    static BrokerCluster* s_pCluster;
};

BrokerCluster* BrokerClusterTest::s_pCluster = nullptr;

TEST_F(BrokerClusterTest, ForwardingAndRemoteReceiveGoOverVerifiedTls) {
    const std::string tls = s_pCluster->TlsUrl(2);
    const std::string tlsDir = s_pCluster->TlsDir();
    ASSERT_TRUE(DeleteQueue(s_pCluster->Url(2), "keelway/10.0.0.40/tls"));
    // The receiver shows a client certificate as well (the listener checks one when shown).
    BrokerStore store("10.0.0.40 " + tls + "&certfile=" + tlsDir + "/client.pem&keyfile=" + tlsDir + "/client.key\n");
    CMqQueueManager mq(store.Root());
    const std::string queue = "DIRECT=TCP:10.0.0.40\\private$\\tls";
    MqQueueHandle sender = OpenSend(mq, queue);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(kMqOk, Send(mq, sender, "m" + std::to_string(i)));
    ASSERT_TRUE(AllForwarded(mq, sender, store, "10.0.0.40", kDeliveryTimeoutMs));
    MqQueueHandle receiver = kMqNullHandle;
    ASSERT_EQ(kMqOk, mq.MQOpenQueue(CMqText::ToUtf16(queue).c_str(), MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &receiver));
    for (int i = 0; i < 20; ++i) {
        keelway_test::StoredMessage got;
        ASSERT_EQ(kMqOk, keelway_test::StoreReader::Receive(mq, receiver, 5000, got)) << i;
        EXPECT_EQ("m" + std::to_string(i), got.strBody);
    }
    mq.MQCloseQueue(receiver);
}

TEST_F(BrokerClusterTest, AWrongCaOrAWrongHostNameIsRefusedWithItsReasonAndTheMessagesStay) {
    const std::string tls = s_pCluster->TlsUrl(3);
    const std::string port = tls.substr(tls.rfind(':') + 1, tls.find('?') - tls.rfind(':') - 1);
    const struct {
        std::string url;
        std::string reason;
    } cases[] = {
        // The system's CAs do not know the test's CA.
        {"amqps://guest:guest@127.0.0.1:" + port, "certificate verify failed"},
        // The certificate is for 127.0.0.1 as written: 127.1 reaches the same address (the
        // resolver reads it as 127.0.0.1), but the name checked is the one in the URL.
        {"amqps://guest:guest@127.1:" + port + tls.substr(tls.find('?')), "hostname verification failed"},
    };
    for (const auto& c : cases) {
        BrokerStore store("10.0.0.42 " + c.url + "\n");
        {
            CMqQueueManager mq(store.Root());
            MqQueueHandle sender = OpenSend(mq, "DIRECT=TCP:10.0.0.42\\private$\\refused");
            ASSERT_EQ(kMqOk, Send(mq, sender, "kept"));
            std::string listed;
            EXPECT_TRUE(WaitFor(
                [&] {
                    listed = ListedOutgoing(store.Root(), "10.0.0.42").dump();
                    return listed.find("\"retrying\"") != std::string::npos && listed.find(c.reason) != std::string::npos;
                },
                kDeliveryTimeoutMs))
                << c.url << ": " << listed;
        }
        EXPECT_EQ(1u, store.Outgoing("10.0.0.42")) << c.url;
    }
}

TEST_F(BrokerClusterTest, TheNodeInUseKilledMidStreamFailsOverToTheNextNodeAndLosesNothing) {
    const std::string target = "keelway/10.0.0.41/orders";
    ASSERT_TRUE(DeleteQueue(s_pCluster->Url(2), target));
    std::string line = "10.0.0.41";
    for (int node = 1; node <= kNodes; ++node) line += " " + s_pCluster->Url(node) + "?queue-type=quorum";
    BrokerStore store(line + "\n");
    constexpr int kMessages = 20000;
    {
        CMqQueueManager mq(store.Root());
        MqQueueHandle queue = OpenSend(mq, "DIRECT=TCP:10.0.0.41\\private$\\orders");
        for (int i = 0; i < kMessages; ++i) ASSERT_EQ(kMqOk, Send(mq, queue, "m" + std::to_string(i)));
        mq.MQCloseQueue(queue);  // all committed
        // In the stream, once its first window is confirmed, on the first node that answered. The
        // count is the store's own (the listing's progress is written once a second, by when a
        // fast forwarder may have sent them all); the node is listed from the connection on.
        const std::string first = s_pCluster->Shown(1) + "?queue-type=quorum";
        ASSERT_TRUE(WaitFor([&] { return store.Outgoing("10.0.0.41") <= kMessages - CMqForwarder::kWindow; },
                            kDeliveryTimeoutMs));
        const nlohmann::json before = ListedOutgoing(store.Root(), "10.0.0.41");
        EXPECT_EQ(first, Text(before, "node")) << before;
        ASSERT_LT(0u, store.Outgoing("10.0.0.41")) << "all gone before the kill: send more";
        const int64_t killed = keelway::platform::Clock::SecondsSince1970();
        ASSERT_TRUE(s_pCluster->Kill(1));
        // Progress on another node within 5 s (progress is kept to the second, so a confirm in a
        // later second than the kill's, within 6 s).
        nlohmann::json listed;
        EXPECT_TRUE(WaitFor(
            [&] {
                listed = ListedOutgoing(store.Root(), "10.0.0.41");
                if (Text(listed, "node") == first || !listed["last_progress"].is_number()) return false;
                const int64_t progress = listed["last_progress"].get<int64_t>();
                // Later than the kill, or the kill's own second when the rest went out in it.
                return progress > killed || (progress == killed && listed["messages"] == 0);
            },
            6000))
            << listed;
        ASSERT_TRUE(WaitFor([&] { return store.Outgoing("10.0.0.41") == 0; }, kDeliveryTimeoutMs));
    }
    std::vector<WireMessage> messages;
    // The queue's new leader may still be elected: wait until it counts them all.
    ASSERT_TRUE(TakeAll(s_pCluster->Url(2), target, &messages, kMessages));
    // The process did not crash: only the unconfirmed window is sent twice.
    ExpectNoneLost(messages, kMessages, CMqForwarder::kWindow);
}

}  // namespace
}  // namespace brokertest
