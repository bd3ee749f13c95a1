// Queues on other machines: what the library and the queue manager send there reaches the broker
// that the map names, read back by a plain AMQP consumer; what cannot be forwarded waits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "BrokerTestSupport.h"
#include "KeelwayLibraryFixture.h"
#include "mq/remote/CMqForwarder.h"
#include "mq/remote/CMqRemoteReceiver.h"
#include "mq/store/CMqQueueStore.h"
#include "mq/CMqText.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/FileLock.h"
#include "platform/HostIdentity.h"
#include "platform/MonotonicClock.h"
#include "platform/PrivateFiles.h"
#include "support/FixedText.h"
#include "support/HostRecords.h"
#include "support/StoreReader.h"
#include "support/TestClock.h"

namespace brokertest {
namespace {

using keelway::platform::ChildProcess;
using keelway::platform::PrivateFiles;
using keelway_test::HostRecords;
using keelway_test::SetText;
using namespace keelway::mq;

constexpr uint32_t kDeliveryTimeoutMs = 30000;

std::string Map(const std::string& machine, const std::string& url) { return machine + " " + url + "\n"; }

// ---- Through the nine exports ----------------------------------------------------------------

class RemoteInstanceTest : public keelway_test::KeelwayLibraryFixture {};

TEST_F(RemoteInstanceTest, EveryAcceptedMessageArrivesOnceInOrderWithTheMappedProperties) {
    const std::string url = SharedBrokerUrl();
    REQUIRE_BROKER(url);
    const std::string target = "keelway/10.0.0.5/rec1";
    ASSERT_TRUE(DeleteQueue(url, target));
    const std::string root = (m_temp.Path() / "mq").string();
    ASSERT_TRUE(PrivateFiles::WriteWholeFile(root + "/brokers.conf", Map("10.0.0.5", url)));

    auto init = InitRecord({{1, KEELWAY_TRANSACTIONAL}}, 1, 0, "Remote.txt");
    SetText(init.m_stKeelwayInfo[0].m_szQueuePath, "DIRECT=TCP:10.0.0.5\\private$\\rec1");
    ASSERT_EQ(0, m_api.InitialiseKeelway(&init, sizeof(init)));
    auto syncStart = Sync(KEELWAY_MSG_SYNC_START);
    auto syncEnd = Sync(KEELWAY_MSG_SYNC_END);
    ASSERT_EQ(0, m_api.SynchronizeKeelwayInfo(&syncStart, sizeof(syncStart)));
    ASSERT_EQ(0, m_api.SynchronizeKeelwayInfo(&syncEnd, sizeof(syncEnd)));
    auto start = HostRecords::Start();
    ASSERT_EQ(0, m_api.StartKeelway(&start, sizeof(start)));
    auto open = HostRecords::State(1, KEELWAY_STATE_OPEN);
    ASSERT_EQ(0, m_api.SetKeelwayState(&open, sizeof(open)));
    constexpr int kMessages = 500;
    for (int i = 0; i < kMessages; ++i) {
        auto send = HostRecords::Send(KEELWAY_MSG_SEND_DEFAULT, "order " + std::to_string(i));
        ASSERT_EQ(0, m_api.SendToKeelway(&send, sizeof(send))) << i;
    }
    auto stop = HostRecords::Stop();
    ASSERT_EQ(0, m_api.StopKeelway(&stop, sizeof(stop)));
    ASSERT_TRUE(WaitFor([&] { return Tool(root, {"list"}).out.find("outgoing 0\t") != std::string::npos; },
                        kDeliveryTimeoutMs))
        << Tool(root, {"list"}).out;
    Unload();

    std::vector<WireMessage> messages;
    ASSERT_TRUE(TakeAll(url, target, &messages));
    ASSERT_EQ(static_cast<size_t>(kMessages), messages.size());
    std::set<std::string> ids;
    const int64_t now = keelway::platform::Clock::SecondsSince1970();
    for (int i = 0; i < kMessages; ++i) {
        const WireMessage& m = messages[i];
        EXPECT_EQ("order " + std::to_string(i), m.body);
        EXPECT_EQ("ZAZ_KEELWAY_LIFELINE", m.label);
        EXPECT_EQ(51, m.appSpecific);
        EXPECT_EQ(3, m.priority);
        EXPECT_EQ("express", m.delivery);
        EXPECT_EQ(2, m.deliveryMode) << "every message is persistent on the wire";
        EXPECT_EQ("", m.expiration);
        EXPECT_EQ("DIRECT=TCP:10.0.0.5\\private$\\rec1", m.destination);
        EXPECT_EQ(keelway::platform::HostIdentity::HostName(), m.source);
        EXPECT_NEAR(static_cast<double>(now), static_cast<double>(m.timestamp), 120.0);
        EXPECT_EQ(40u, m.messageId.size());
        EXPECT_EQ(std::string::npos, m.messageId.find_first_not_of("0123456789abcdef")) << m.messageId;
        ids.insert(m.messageId);
        if (HasFailure()) break;
    }
    EXPECT_EQ(static_cast<size_t>(kMessages), ids.size());
}

// ---- The queue manager's forwarder -------------------------------------------------------------

TEST(RemoteQueue, PropertiesAndTimeToBeReceivedFollowTheWireContract) {
    const std::string url = SharedBrokerUrl();
    REQUIRE_BROKER(url);
    const std::string target = "keelway/orders.eu.example/wire";
    ASSERT_TRUE(DeleteQueue(url, target));
    BrokerStore store(Map("Orders.EU.example", url));
    {
        CMqQueueManager mq(store.Root());
        MqQueueHandle queue = OpenSend(mq, "DIRECT=OS:orders.eu.EXAMPLE\\private$\\Wire");
        ASSERT_EQ(kMqOk, Send(mq, queue, "with a limit", 0, 600, 6));
        ASSERT_EQ(kMqOk, Send(mq, queue, "plain", 0, 0, 0));
        ASSERT_TRUE(AllForwarded(mq, queue, store, "orders.eu.example", kDeliveryTimeoutMs));
    }
    std::vector<WireMessage> messages;
    ASSERT_TRUE(TakeAll(url, target, &messages));
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(6, messages[0].priority) << "higher priority first, as the queue is a priority queue";
    EXPECT_EQ("with a limit", messages[0].body);
    EXPECT_EQ("L:with a lim", messages[0].label);
    EXPECT_EQ(77, messages[0].appSpecific);
    ASSERT_FALSE(messages[0].expiration.empty());
    const long expiration = std::stol(messages[0].expiration);
    EXPECT_LE(expiration, 600000);
    EXPECT_GT(expiration, 480000);
    EXPECT_EQ("DIRECT=OS:orders.eu.EXAMPLE\\private$\\Wire", messages[0].destination);
    EXPECT_EQ("", messages[1].expiration);
    EXPECT_EQ(0, messages[1].priority);
    // The outgoing queue's id, then the arrival numbers 1 and 2 (high, then low 32 bits).
    EXPECT_EQ(messages[0].messageId.substr(0, 24), messages[1].messageId.substr(0, 24));
    EXPECT_EQ("0000000001000000", messages[0].messageId.substr(24));
    EXPECT_EQ("0000000002000000", messages[1].messageId.substr(24));
}

TEST(RemoteQueue, MessageIdsHoldTheWholeSixtyFourBitArrivalNumber) {
    const std::string queueId = "0123456789abcdef0123456789ABCDEF";
    struct Case {
        int64_t arrival;
        const char* digits;
    } cases[] = {{1, "0000000001000000"},
                 {0x100000000ll, "0100000000000000"},  // past 32 bits: no wrap to a used id
                 {0x0123456789abcdefll, "67452301efcdab89"}};
    for (const Case& c : cases) {
        const std::string id = CMqForwarder::MessageId(queueId, c.arrival);
        EXPECT_EQ("0123456789abcdef01234567" + std::string(c.digits), id);
        std::string first16;
        int64_t arrival = 0;
        ASSERT_TRUE(CMqForwarder::SplitMessageId(id, &first16, &arrival));
        EXPECT_EQ(c.arrival, arrival);
        EXPECT_EQ(id.substr(0, 32), first16);
    }
}

TEST(RemoteQueue, WithoutABrokerEntryMessagesWaitAndListSaysNoBroker) {
    BrokerStore store(Map("10.0.0.99", "amqp://guest@127.0.0.1:1"));
    {
        CMqQueueManager mq(store.Root());
        MqQueueHandle queue = OpenSend(mq, "DIRECT=TCP:10.0.0.7\\private$\\q");
        for (int i = 0; i < 3; ++i) ASSERT_EQ(kMqOk, Send(mq, queue, "wait " + std::to_string(i)));
    }
    EXPECT_EQ(3u, store.Outgoing("10.0.0.7"));
    auto listed = ListedOutgoing(store.Root(), "10.0.0.7");
    EXPECT_EQ("no broker", listed["state"]) << listed;
    EXPECT_TRUE(listed["broker"].is_null()) << listed;
    EXPECT_EQ(3, listed["messages"]);
    EXPECT_TRUE(listed["oldest_age_s"].is_number()) << listed;
    EXPECT_NE(std::string::npos, Tool(store.Root(), {"list"}).out.find("OUTGOING=10.0.0.7\toldest "));
}

TEST(RemoteQueue, ABrokerOnAClosedPortKeepsTheMessagesAndListShowsRetryingWithTheError) {
    BrokerStore store(Map("10.0.0.8", "amqp://keelway:secret@127.0.0.1:1/%2F?queue-type=quorum"));
    {
        CMqQueueManager mq(store.Root());
        MqQueueHandle queue = OpenSend(mq, "DIRECT=TCP:10.0.0.8\\private$\\q");
        ASSERT_EQ(kMqOk, Send(mq, queue, "kept"));
        ASSERT_TRUE(WaitFor([&] { return ListedOutgoing(store.Root(), "10.0.0.8").value("state", "") == "retrying"; },
                            kDeliveryTimeoutMs));
        auto listed = ListedOutgoing(store.Root(), "10.0.0.8");
        EXPECT_EQ("amqp://keelway@127.0.0.1:1/%2F?queue-type=quorum", listed["broker"]) << "shown without its password";
        EXPECT_NE(std::string::npos, listed["last_error"].get<std::string>().find("127.0.0.1:1")) << listed;
    }
    EXPECT_EQ(1u, store.Outgoing("10.0.0.8"));
    EXPECT_EQ("stopped", ListedOutgoing(store.Root(), "10.0.0.8")["state"]) << "its process closed the queue manager";
    ToolRun once = Tool(store.Root(), {"forward", "--once", "--timeout", "0.5"});
    EXPECT_EQ(3, once.exitCode);
    EXPECT_NE(std::string::npos, once.err.find("OUTGOING=10.0.0.8")) << once.err;
    EXPECT_NE(std::string::npos, once.err.find("retrying")) << once.err;
}

TEST(RemoteQueue, AMapWithAPasswordThatOthersMayReadIsRefusedNamingTheFileAndItsMode) {
    BrokerStore store("");
    store.WriteMap(Map("10.0.0.9", "amqp://keelway:secret@127.0.0.1:1"), 0640);
    {
        CMqQueueManager mq(store.Root());
        ASSERT_EQ(kMqOk, Send(mq, OpenSend(mq, "DIRECT=TCP:10.0.0.9\\private$\\q"), "waits"));
    }
    ToolRun run = Tool(store.Root(), {"forward", "--once"});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.err.find(store.Root() + "/brokers.conf")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("0640")) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("secret")) << run.err;
    auto listed = ListedOutgoing(store.Root(), "10.0.0.9");
    EXPECT_EQ("refused", listed["state"]) << listed;
    EXPECT_NE(std::string::npos, listed["last_error"].get<std::string>().find("(mode 0640)")) << listed;
    EXPECT_EQ(1, listed["messages"]);
    // Without a password the same rights are fine.
    store.WriteMap(Map("10.0.0.9", "amqp://127.0.0.1:1"), 0644);
    EXPECT_EQ(3, Tool(store.Root(), {"forward", "--once", "--timeout", "0.5"}).exitCode) << "used: the message waits";
}

// A message that runs out of time in its outgoing queue, by either limit, goes to the local
// dead-letter queue with its properties and destination, and can be received there.
TEST(RemoteQueue, AMessageWhoseTimeRunsOutInItsOutgoingQueueCanBeReceivedFromTheDeadLetterQueue) {
    struct Case {
        const char* name;
        uint32_t timeToReachQueue;
        uint32_t timeToBeReceived;
    };
    for (const Case& c : {Case{"time to reach the queue", 60, 0}, Case{"time to be received", 0, 60}}) {
        SCOPED_TRACE(c.name);
        BrokerStore store(Map("10.0.0.10", "amqp://guest:guest@127.0.0.1:1"));
        CMqQueueManager mq(store.Root());
        {
            MqQueueHandle queue = OpenSend(mq, "DIRECT=TCP:10.0.0.10\\private$\\late");
            ASSERT_EQ(kMqOk, Send(mq, queue, "too late", c.timeToReachQueue, c.timeToBeReceived));
            ASSERT_EQ(kMqOk, Send(mq, queue, "no limit"));
            keelway_test::TestClock::Fix(2030, 1, 1, 12, 0, 0, keelway::platform::Clock::SecondsSince1970() + 120);
            const bool moved = WaitFor([&] { return !store.TakeLocal("keelway_deadletter").empty(); }, kDeliveryTimeoutMs);
            keelway::platform::Clock::UseSystem();
            ASSERT_TRUE(moved);
            mq.MQCloseQueue(queue);
        }
        // A read-only look may meet the close folding the WAL away: it is looked at again.
        std::vector<MqStoredMessage> dead;
        ASSERT_TRUE(WaitFor([&] { return !(dead = store.TakeLocal("keelway_deadletter")).empty(); }, kDeliveryTimeoutMs));
        ASSERT_EQ(1u, dead.size());
        EXPECT_EQ("DIRECT=TCP:10.0.0.10\\private$\\late", dead[0].destination);
        // Stored there first, then removed from the outgoing queue.
        EXPECT_TRUE(WaitFor([&] { return store.Outgoing("10.0.0.10") == 1; }, kDeliveryTimeoutMs));
        MqQueueHandle deadLetters = kMqNullHandle;
        ASSERT_EQ(kMqOk, mq.MQOpenQueue(CMqText::ToUtf16("DIRECT=OS:.\\private$\\keelway_deadletter").c_str(),
                                        MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &deadLetters));
        keelway_test::StoredMessage got;
        ASSERT_EQ(kMqOk, keelway_test::StoreReader::Receive(mq, deadLetters, 0, got)) << "not expired there";
        EXPECT_EQ("too late", got.strBody);
        EXPECT_EQ("L:too late", got.strLabel);
        EXPECT_EQ(77u, got.nAppSpecific);
        EXPECT_EQ(c.timeToReachQueue == 0 ? kMqInfinite : c.timeToReachQueue, got.nTimeToReachQueue);
        EXPECT_EQ(c.timeToBeReceived == 0 ? kMqInfinite : c.timeToBeReceived, got.nTimeToBeReceived);
        mq.MQCloseQueue(deadLetters);
    }
}

// A close whose grace runs out in the middle of a queue still waits for the confirms of what it
// published: the next forwarder sends the rest, and nothing arrives twice.
TEST(RemoteQueue, ACloseWhoseGraceRunsOutSendsNothingTwice) {
    const std::string url = SharedBrokerUrl();
    REQUIRE_BROKER(url);
    const std::string target = "keelway/10.0.0.16/close";
    ASSERT_TRUE(DeleteQueue(url, target));
    BrokerStore store(Map("10.0.0.16", url));
    constexpr int kMessages = 10000;
    {
        CMqQueueManager mq(store.Root());
        MqQueueHandle queue = OpenSend(mq, "DIRECT=TCP:10.0.0.16\\private$\\close");
        for (int i = 0; i < kMessages; ++i) ASSERT_EQ(kMqOk, Send(mq, queue, "m" + std::to_string(i)));
        mq.MQCloseQueue(queue);
        ASSERT_TRUE(WaitFor([&] { return store.Outgoing("10.0.0.16") < kMessages; }, kDeliveryTimeoutMs));
        mq.StopForwarders(CMqForwarder::kConfirmReserveMs * 2);
    }
    EXPECT_GT(store.Outgoing("10.0.0.16"), 0u) << "the grace did not run out: the case is not tried";
    ToolRun once = Tool(store.Root(), {"forward", "--once", "--timeout", "60"});
    EXPECT_EQ(0, once.exitCode) << once.err;
    std::vector<WireMessage> messages;
    ASSERT_TRUE(TakeAll(url, target, &messages));
    ExpectNoneLost(messages, kMessages, 0);
}

// Sending needs no broker: neither the tool nor a queue manager's close waits for one that is
// down (the bound is half the close's grace, which a close that waited would use up).
TEST(RemoteQueue, ASendWithTheBrokerDownReturnsWithoutWaitingForTheGrace) {
    BrokerStore store(Map("10.0.0.17", "amqp://guest:guest@127.0.0.1:1"));
    const uint64_t bound = CMqQueueManager::kCloseDrainMs / 2;
    uint64_t start = keelway::platform::MonotonicClock::Milliseconds();
    ToolRun run = Tool(store.Root(), {"send", "DIRECT=TCP:10.0.0.17\\private$\\q", "--body", "by the tool"});
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_LT(keelway::platform::MonotonicClock::Milliseconds() - start, bound);
    start = keelway::platform::MonotonicClock::Milliseconds();
    {
        CMqQueueManager mq(store.Root());
        MqQueueHandle queue = OpenSend(mq, "DIRECT=TCP:10.0.0.17\\private$\\q");
        ASSERT_EQ(kMqOk, Send(mq, queue, "by the library"));
        mq.MQCloseQueue(queue);
    }
    EXPECT_LT(keelway::platform::MonotonicClock::Milliseconds() - start, bound);
    EXPECT_EQ(2u, store.Outgoing("10.0.0.17")) << "both wait for the broker";
}

TEST(RemoteQueue, KeelwayMqForwardOnceDeliversWhatWaitsAndExitsZero) {
    const std::string url = SharedBrokerUrl();
    REQUIRE_BROKER(url);
    const std::string target = "keelway/10.0.0.11/tool";
    ASSERT_TRUE(DeleteQueue(url, target));
    BrokerStore store("");
    {
        CMqQueueManager mq(store.Root());
        MqQueueHandle queue = OpenSend(mq, "DIRECT=TCP:10.0.0.11\\private$\\tool");
        for (int i = 0; i < 50; ++i) ASSERT_EQ(kMqOk, Send(mq, queue, "m" + std::to_string(i)));
    }
    store.WriteMap(Map("10.0.0.11", url));
    ToolRun run = Tool(store.Root(), {"forward", "--once", "--timeout", "60"});
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(0u, store.Outgoing("10.0.0.11"));
    EXPECT_EQ("stopped", ListedOutgoing(store.Root(), "10.0.0.11")["state"]) << "forward has returned";
    std::vector<WireMessage> messages;
    ASSERT_TRUE(TakeAll(url, target, &messages));
    ASSERT_EQ(50u, messages.size());
    for (int i = 0; i < 50; ++i) EXPECT_EQ("m" + std::to_string(i), messages[i].body);
}

TEST(RemoteQueue, TheLibrarysForwarderAndTheToolAtOnceDeliverEverything) {
    const std::string url = SharedBrokerUrl();
    REQUIRE_BROKER(url);
    const std::string target = "keelway/10.0.0.12/both";
    ASSERT_TRUE(DeleteQueue(url, target));
    BrokerStore store(Map("10.0.0.12", url));
    constexpr int kMessages = 2000;
    {
        CMqQueueManager mq(store.Root());
        MqQueueHandle queue = OpenSend(mq, "DIRECT=TCP:10.0.0.12\\private$\\both");
        ASSERT_EQ(kMqOk, Send(mq, queue, "m0"));
        ChildProcess::Options options;
        options.environment = {{CMqQueueManager::kStoreRootVariable, store.Root()}};
        auto tool = ChildProcess::Start({KEELWAY_MQ_TOOL, "forward", "--once", "--timeout", "60"}, options);
        ASSERT_TRUE(tool);
        for (int i = 1; i < kMessages; ++i) ASSERT_EQ(kMqOk, Send(mq, queue, "m" + std::to_string(i)));
        EXPECT_EQ(0, tool->Wait());
        ASSERT_TRUE(AllForwarded(mq, queue, store, "10.0.0.12", kDeliveryTimeoutMs));
    }
    std::vector<WireMessage> messages;
    ASSERT_TRUE(TakeAll(url, target, &messages));
    ExpectNoneLost(messages, kMessages, CMqForwarder::kWindow + CMqForwarder::kRemoveBacklog);
}

TEST(RemoteQueue, AForwarderKilledWithSigkillIsFinishedByForwardOnce) {
    const std::string url = SharedBrokerUrl();
    REQUIRE_BROKER(url);
    const std::string target = "keelway/10.0.0.13/killed";
    ASSERT_TRUE(DeleteQueue(url, target));
    BrokerStore store("");
    constexpr int kMessages = 5000;
    {
        CMqQueueManager mq(store.Root());
        MqQueueHandle queue = OpenSend(mq, "DIRECT=TCP:10.0.0.13\\private$\\killed");
        for (int i = 0; i < kMessages; ++i) ASSERT_EQ(kMqOk, Send(mq, queue, "m" + std::to_string(i)));
    }
    store.WriteMap(Map("10.0.0.13", url));
    ChildProcess::Options options;
    options.environment = {{CMqQueueManager::kStoreRootVariable, store.Root()}};
    auto forwarder = ChildProcess::Start({KEELWAY_MQ_TOOL, "forward"}, options);
    ASSERT_TRUE(forwarder);
    ASSERT_TRUE(WaitFor([&] { return store.Outgoing("10.0.0.13") < kMessages; }, kDeliveryTimeoutMs));
    nlohmann::json running;
    EXPECT_TRUE(WaitFor(
        [&] {
            running = ListedOutgoing(store.Root(), "10.0.0.13");
            return running["last_progress"].is_number() || store.Outgoing("10.0.0.13") == 0;
        },
        kDeliveryTimeoutMs))
        << running;
    EXPECT_TRUE(running["state"] == "forwarding" || running["state"] == "idle") << "its lock is held: " << running;
    ASSERT_TRUE(forwarder->Kill());
    forwarder->Wait();
    auto listed = ListedOutgoing(store.Root(), "10.0.0.13");
    EXPECT_EQ("stopped", listed["state"]) << listed;
    EXPECT_TRUE(listed["last_progress"].is_number()) << listed;
    ToolRun once = Tool(store.Root(), {"forward", "--once", "--timeout", "60"});
    EXPECT_EQ(0, once.exitCode) << once.err;
    std::vector<WireMessage> messages;
    ASSERT_TRUE(TakeAll(url, target, &messages));
    ExpectNoneLost(messages, kMessages, CMqForwarder::kWindow + CMqForwarder::kRemoveBacklog);
}

TEST(RemoteQueue, AReceiveOnAQueueOfAnotherMachineTakesFromItsBrokerAndRefusesPeeks) {
    const std::string url = SharedBrokerUrl();
    REQUIRE_BROKER(url);
    const std::string inbox = "DIRECT=TCP:10.0.0.14\\private$\\inbox";
    ASSERT_TRUE(DeleteQueue(url, "keelway/10.0.0.14/inbox"));
    BrokerStore store(Map("10.0.0.14", url));
    CMqQueueManager mq(store.Root());
    MqQueueHandle receiver = kMqNullHandle;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(kMqErrorQueueNotFound,
                  mq.MQOpenQueue(CMqText::ToUtf16(inbox).c_str(), MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &receiver))
            << "a queue that is not there, as locally; the first open did not make it either";
    }
    ASSERT_TRUE(DeclareQueue(url, "keelway/10.0.0.14/inbox"));
    ASSERT_EQ(kMqOk, mq.MQOpenQueue(CMqText::ToUtf16(inbox).c_str(), MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &receiver));
    keelway_test::StoredMessage got;
    EXPECT_EQ(kMqErrorIoTimeout, keelway_test::StoreReader::Receive(mq, receiver, 50, got)) << "empty: time-out";

    MqQueueHandle sender = OpenSend(mq, inbox);
    ASSERT_EQ(kMqOk, Send(mq, sender, "first of two", 0, 0, 5));
    ASSERT_EQ(kMqOk, Send(mq, sender, "second of two", 0, 0, 5));
    ASSERT_TRUE(AllForwarded(mq, sender, store, "10.0.0.14", kDeliveryTimeoutMs));

    EXPECT_EQ(kMqErrorBufferOverflow, keelway_test::StoreReader::Receive(mq, receiver, 5000, got, 4))
        << "not handed over: it stays";
    ASSERT_EQ(kMqOk, keelway_test::StoreReader::Receive(mq, receiver, 5000, got));
    EXPECT_EQ("first of two", got.strBody);
    EXPECT_EQ("L:first of t", got.strLabel);
    EXPECT_EQ(77u, got.nAppSpecific);
    EXPECT_EQ(5u, got.nPriority);
    EXPECT_EQ(MQMSG_DELIVERY_EXPRESS, got.nDelivery);

    MqPropId ids[] = {PROPID_M_BODY_SIZE};
    MqPropVariant values[1] = {};
    values[0].vt = VT_UI4;
    MqMessageProps props{1, ids, values, nullptr};
    EXPECT_EQ(kMqErrorUnsupportedOperation,
              mq.MQReceiveMessage(receiver, 0, MQ_ACTION_PEEK_CURRENT, &props, nullptr, nullptr, kMqNullHandle, nullptr));
    ToolRun tool = Tool(store.Root(), {"--json", "receive", inbox, "--timeout", "5000"});
    ASSERT_EQ(0, tool.exitCode) << tool.err;
    EXPECT_EQ("second of two", DecodeBase64(nlohmann::json::parse(tool.out)["body"].get<std::string>()));
    EXPECT_EQ(3, Tool(store.Root(), {"receive", inbox}).exitCode) << "nothing there";
    mq.MQCloseQueue(receiver);

    MqQueueHandle unmapped = kMqNullHandle;
    EXPECT_EQ(kMqErrorRemoteMachineNotAvailable,
              mq.MQOpenQueue(CMqText::ToUtf16("DIRECT=TCP:10.0.0.15\\private$\\inbox").c_str(), MQ_RECEIVE_ACCESS,
                             MQ_DENY_NONE, &unmapped));
}

// The file of a machine's outgoing queue.
std::string OutgoingFile(const std::string& root, const std::string& machine) {
    CMqQueueManager mq(root);
    std::vector<MqQueueListing> queues;
    mq.ListQueues(queues);
    for (const MqQueueListing& queue : queues) {
        if (queue.outgoing && queue.name == machine) return queue.file;
    }
    return std::string();
}

TEST(RemoteQueue, ListNeverWaitsForTheLockOfAQueueWhoseWriterStopped) {
    BrokerStore store(Map("10.0.0.16", "amqp://guest:guest@127.0.0.1:1"));
    {
        CMqQueueManager mq(store.Root());
        MqQueueHandle queue = OpenSend(mq, "DIRECT=TCP:10.0.0.16\\private$\\q");
        for (int i = 0; i < 3; ++i) ASSERT_EQ(kMqOk, Send(mq, queue, "m" + std::to_string(i)));
    }
    const std::string file = OutgoingFile(store.Root(), "10.0.0.16");
    ASSERT_FALSE(file.empty());
    // A writer stopped in the middle of a commit holds the queue's lock (as SIGSTOP leaves it).
    keelway::platform::FileLock writer;
    ASSERT_TRUE(writer.Open(file + CMqQueueStore::kLockSuffix));
    ASSERT_TRUE(writer.TryLock());
    // A listing that waited for the lock would give up after the time-out and leave the queue out.
    ToolRun run = Tool(store.Root(), {"--json", "list"}, {{CMqQueueStore::kLockTimeoutVariable, "20000"}});
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("\"messages\":3,\"machine\":\"10.0.0.16\",\"oldest_age_s\":")) << run.out;
}

TEST(RemoteQueue, ALinkAtTheForwardingLockIsNamedAndRefused) {
    BrokerStore store(Map("10.0.0.17", "amqp://guest:guest@127.0.0.1:1"));
    {
        CMqQueueManager mq(store.Root());
        ASSERT_EQ(kMqOk, Send(mq, OpenSend(mq, "DIRECT=TCP:10.0.0.17\\private$\\q"), "waits"));
    }
    const std::string lock = OutgoingFile(store.Root(), "10.0.0.17") + CMqForwarder::kLockSuffix;
    PrivateFiles::RemoveFile(lock);
    ASSERT_EQ(0, ::symlink((store.Root() + "/elsewhere").c_str(), lock.c_str()));
    auto listed = ListedOutgoing(store.Root(), "10.0.0.17");
    EXPECT_EQ("refused", listed["state"]) << listed;
    EXPECT_NE(std::string::npos, listed["last_error"].get<std::string>().find(lock + " is a symbolic link")) << listed;
    ToolRun once = Tool(store.Root(), {"forward", "--once", "--timeout", "0.5"});
    EXPECT_EQ(1, once.exitCode) << once.err;
    EXPECT_NE(std::string::npos, once.err.find(lock)) << once.err;
    EXPECT_FALSE(PrivateFiles::IsFile(store.Root() + "/elsewhere")) << "the link was not followed";
}

// Messages that cannot be handed over as they were sent, each ahead of a good one: every good one
// is received in order, the others are in the queue's dead letters with their reasons and with
// their properties and headers unchanged.
TEST(RemoteQueue, MessagesThatCannotBeTakenMoveToTheDeadLettersAndTheNextIsReceived) {
    const std::string url = SharedBrokerUrl();
    REQUIRE_BROKER(url);
    const std::string target = "keelway/10.0.0.18/poison";
    ASSERT_TRUE(DeleteQueue(url, target));
    ASSERT_TRUE(DeleteQueue(url, target + ".dead"));
    int serial = 0;
    auto message = [&](nlohmann::json body, nlohmann::json properties, nlohmann::json headers) {
        char id[41];
        std::snprintf(id, sizeof(id), "%040x", ++serial);
        nlohmann::json line = {{"properties", {{"message_id", id}, {"priority", 3}, {"timestamp", 1700000000}}},
                               {"headers", {{"label", "good"}, {"app_specific", 77}, {"delivery", "express"}}}};
        if (body.is_number()) line["body_size"] = body; else line["body"] = body;
        for (auto& [key, value] : properties.items()) line["properties"][key] = value;
        for (auto& [key, value] : headers.items()) {
            if (value.is_null()) line["headers"].erase(key); else line["headers"][key] = value;
        }
        return line.dump() + "\n";
    };
    struct Case {
        const char* what;
        nlohmann::json body, properties, headers;
        const char* reason;
    };
    const Case cases[] = {
        {"a 5 MiB body", 5 * 1024 * 1024, {}, {}, "body of 5242880 bytes, over the 4194304"},
        {"a 100,000-character label", "long label", {}, {{"label", std::string(100000, 'l')}},
         "label of 100000 characters, over the 250"},
        {"a label that is a number", "label 123", {}, {{"label", 123}}, "header label is not a text"},
        {"an application value over 32 bits", "app 2^40", {}, {{"app_specific", 1ll << 40}},
         "header app_specific is out of the 32-bit range"},
        {"priority 255", "priority 255", {{"priority", 255}}, {}, "property priority is 255, above 7"},
        {"no delivery header", "no delivery", {}, {{"delivery", nullptr}}, "header delivery is missing"},
    };
    std::string spec;
    for (size_t i = 0; i < std::size(cases); ++i) {
        spec += message(cases[i].body, cases[i].properties, cases[i].headers);
        spec += message("good " + std::to_string(i), {}, {});
    }
    ASSERT_TRUE(PublishRaw(url, target, spec));

    BrokerStore store(Map("10.0.0.18", url));
    CMqQueueManager mq(store.Root());
    MqQueueHandle receiver = kMqNullHandle;
    ASSERT_EQ(kMqOk, mq.MQOpenQueue(CMqText::ToUtf16("DIRECT=TCP:10.0.0.18\\private$\\poison").c_str(),
                                    MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &receiver));
    keelway_test::StoredMessage got;
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(kMqOk, keelway_test::StoreReader::Receive(mq, receiver, 5000, got)) << cases[i].what;
        EXPECT_EQ("good " + std::to_string(i), got.strBody) << cases[i].what;
        EXPECT_EQ("good", got.strLabel);
        EXPECT_EQ(77u, got.nAppSpecific);
    }
    // A message within the limits whose buffers stay too small: reported with its size each
    // time, and moved after the documented number of receives.
    ASSERT_TRUE(PublishRaw(url, target, message(std::string(3000, 'b'), {}, {}) + message("after", {}, {})));
    for (uint32_t attempt = 1; attempt < CMqRemoteReceiver::kHandOverAttempts; ++attempt) {
        ASSERT_EQ(kMqErrorBufferOverflow, keelway_test::StoreReader::Receive(mq, receiver, 5000, got, 100)) << attempt;
    }
    ASSERT_EQ(kMqOk, keelway_test::StoreReader::Receive(mq, receiver, 5000, got, 100));
    EXPECT_EQ("after", got.strBody);
    EXPECT_EQ(kMqErrorIoTimeout, keelway_test::StoreReader::Receive(mq, receiver, 0, got));
    mq.MQCloseQueue(receiver);

    // In the broker's priority order (priority 255 counts as 7 there), so each is found by its reason.
    std::vector<WireMessage> dead;
    ASSERT_TRUE(TakeAll(url, target + ".dead", &dead));
    std::string reasons;
    for (const WireMessage& m : dead) reasons += m.deadLetterReason + "; ";
    ASSERT_EQ(std::size(cases) + 1, dead.size()) << reasons;
    auto deadFor = [&](const std::string& reason) {
        for (const WireMessage& m : dead) {
            if (m.deadLetterReason.find(reason) != std::string::npos) return m;
        }
        ADD_FAILURE() << "no dead letter for " << reason << " among " << reasons;
        return WireMessage();
    };
    EXPECT_EQ(5u * 1024 * 1024, deadFor(cases[0].reason).body.size());
    EXPECT_EQ(100000u, deadFor(cases[1].reason).label.size());
    EXPECT_NE(std::string::npos, deadFor(cases[2].reason).headersJson.find("\"label\":123"));
    EXPECT_EQ(1ll << 40, deadFor(cases[3].reason).appSpecific);
    EXPECT_EQ(255, deadFor(cases[4].reason).priority);
    EXPECT_EQ(std::string::npos, deadFor(cases[5].reason).headersJson.find("\"delivery\""));
    EXPECT_EQ(3000u, deadFor("receives in a row were too small").body.size());
}

// ---- keelway-host over instances on other machines ----------------------------------------------

struct HostCase {
    const char* what;
    bool brokerUp;
    int exitCode;
};

// keelway-host sends through the library, waits for its forwarder and reads the brokers' queues
// back itself; it takes only what it matched, so a message of an earlier run stays where it was.
TEST(RemoteHost, KeelwayHostOverTwoRemoteInstancesChecksTheBrokersQueues) {
    const std::string url = SharedBrokerUrl();
    REQUIRE_BROKER(url);
    for (const HostCase& c : {HostCase{"broker up", true, 0}, HostCase{"broker unreachable", false, 1}}) {
        SCOPED_TRACE(c.what);
        const std::string first = "keelway/10.0.0.19/hostrec1", second = "keelway/10.0.0.20/hostrec2";
        ASSERT_TRUE(DeleteQueue(url, first));
        ASSERT_TRUE(DeleteQueue(url, second));
        const std::string brokerUrl = c.brokerUp ? url : "amqp://guest:guest@127.0.0.1:1";
        BrokerStore store(Map("10.0.0.19", brokerUrl) + Map("10.0.0.20", brokerUrl));
        const std::string earlier =
            R"({"body": "from an earlier run", "properties": {"message_id": "00000000000000000000000000000000000000ff",)"
            R"( "priority": 3, "timestamp": 1700000000}, "headers": {"label": "ZAZ_KEELWAY_LIFELINE",)"
            R"( "app_specific": 51, "delivery": "express"}})"
            "\n";
        ASSERT_TRUE(PublishRaw(url, first, earlier));
        const std::string summaryFile = store.Root() + "/../summary.json";
        ChildProcess::Options options;
        options.stdoutPath = store.Root() + "/../host.out";
        options.stderrPath = store.Root() + "/../host.err";
        const int code = ChildProcess::Run(
            {KEELWAY_HOST_PROGRAM, "--workdir", store.Root() + "/../work", "--store-root", store.Root(), "--progress",
             "none", "--json", summaryFile, "--instance", "1:DIRECT=TCP:10.0.0.19\\private$\\hostrec1:1",
             "--instance", "2:DIRECT=TCP:10.0.0.20\\private$\\hostrec2:0", "--messages", "2000", "--mix",
             "50:40:10", "--technique", "2"},
            options);
        std::string err, text;
        PrivateFiles::ReadWholeFile(options.stderrPath, &err);
        EXPECT_EQ(c.exitCode, code) << err;
        if (!c.brokerUp) {
            // As for a local store that cannot be read: a line that names the queue and the code.
            EXPECT_NE(std::string::npos, err.find("DIRECT=TCP:10.0.0.19\\private$\\hostrec1: 0xC00E0069")) << err;
            continue;
        }
        ASSERT_TRUE(PrivateFiles::ReadWholeFile(summaryFile, &text)) << err;
        auto summary = nlohmann::json::parse(text);
        EXPECT_EQ(true, summary["passed"]) << summary["problems"];
        EXPECT_EQ(2000, summary["total"]["accepted"]);
        EXPECT_EQ(2000, summary["total"]["delivered"]);
        EXPECT_EQ(0, summary["total"]["duplicates"]);
        std::vector<WireMessage> left;
        ASSERT_TRUE(TakeAll(url, first, &left));
        ASSERT_EQ(1u, left.size()) << "only the earlier run's message is left";
        EXPECT_EQ("from an earlier run", left[0].body);
        ASSERT_TRUE(TakeAll(url, second, &left));
        EXPECT_EQ(1u, left.size()) << "nothing more in the second queue";
    }
}

}  // namespace
}  // namespace brokertest
