// Queues on other machines: what the library and the queue manager send there reaches the broker
// that the map names, read back by a plain AMQP consumer; what cannot be forwarded waits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "BrokerTestSupport.h"
#include "KeelwayLibraryFixture.h"
#include "mq/CMqForwarder.h"
#include "mq/CMqQueueStore.h"
#include "mq/CMqText.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/FileLock.h"
#include "platform/HostIdentity.h"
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
        ASSERT_TRUE(WaitFor([&] { return store.Outgoing("orders.eu.example") == 0; }, kDeliveryTimeoutMs));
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

TEST(RemoteQueue, AMessageWhoseTimeToReachTheQueuePassesGoesToTheDeadLetterQueue) {
    BrokerStore store(Map("10.0.0.10", "amqp://guest:guest@127.0.0.1:1"));
    {
        CMqQueueManager mq(store.Root());
        MqQueueHandle queue = OpenSend(mq, "DIRECT=TCP:10.0.0.10\\private$\\late");
        ASSERT_EQ(kMqOk, Send(mq, queue, "too late", 60));
        ASSERT_EQ(kMqOk, Send(mq, queue, "no limit"));
        keelway_test::TestClock::Fix(2030, 1, 1, 12, 0, 0, keelway::platform::Clock::SecondsSince1970() + 120);
        const bool moved = WaitFor([&] { return !store.TakeLocal("keelway_deadletter").empty(); }, kDeliveryTimeoutMs);
        keelway::platform::Clock::UseSystem();
        ASSERT_TRUE(moved);
    }
    auto dead = store.TakeLocal("keelway_deadletter");
    ASSERT_EQ(1u, dead.size());
    EXPECT_EQ("too late", dead[0].body);
    EXPECT_EQ("L:too late", dead[0].label);
    EXPECT_EQ(60, dead[0].timeToReachQueue);
    EXPECT_EQ("DIRECT=TCP:10.0.0.10\\private$\\late", dead[0].destination);
    EXPECT_EQ(1u, store.Outgoing("10.0.0.10"));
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
        ASSERT_TRUE(WaitFor([&] { return store.Outgoing("10.0.0.12") == 0; }, kDeliveryTimeoutMs));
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
    ASSERT_EQ(kMqOk, mq.MQOpenQueue(CMqText::ToUtf16(inbox).c_str(), MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &receiver));
    keelway_test::StoredMessage got;
    EXPECT_EQ(kMqErrorIoTimeout, keelway_test::StoreReader::Receive(mq, receiver, 50, got)) << "empty: time-out";

    MqQueueHandle sender = OpenSend(mq, inbox);
    ASSERT_EQ(kMqOk, Send(mq, sender, "first of two", 0, 0, 5));
    ASSERT_EQ(kMqOk, Send(mq, sender, "second of two", 0, 0, 5));
    ASSERT_TRUE(WaitFor([&] { return store.Outgoing("10.0.0.14") == 0; }, kDeliveryTimeoutMs));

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

}  // namespace
}  // namespace brokertest
