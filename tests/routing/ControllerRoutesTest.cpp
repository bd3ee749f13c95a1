#include <zlib.h>

#include <atomic>
#include <map>

#include "RoutingTestSupport.h"
#include "api/CConsumerInterface.h"
#include "queuing/CSpecificMSMQWrapper.h"

namespace routing_test {
namespace {

const char* const kController = "CKeelwayController";
const char* const kLabel = "ZAZ_KEELWAY_LIFELINE";

class ControllerRoutesTest : public RoutingTest {
protected:
    // Starts a controller over the entries, with a queue created for every entry that has a path.
    void Start(const std::vector<Entry>& entries, int16_t threads, int16_t technique = 0) {
        for (const Entry& e : entries) {
            if (!e.strQueuePath.empty()) CreateQueue(e.strQueuePath.substr(e.strQueuePath.rfind('\\') + 1));
        }
        CreateController();
        StartController(MakeInit(entries, threads, technique));
        SkipErrorLines();
    }
    void Open(int16_t id) { ASSERT_EQ(0, Controller().SetKeelwayState(id, 2)); }

    // Sends a marker through the instance and waits for it in its queue: every message that
    // the instance's send thread took before it has then been processed.
    void Settle(int16_t id, const std::string& queue) {
        ASSERT_EQ(0, Controller().SendToSpecificKeelway(id, MakeMessage("marker")));
        StoredMessage message;
        ASSERT_TRUE(Receive(queue, message));
        ASSERT_EQ("marker", message.strBody);
    }
};

TEST_F(ControllerRoutesTest, EachRouteDeliversToItsInstanceQueue) {
    Start({{1, QueuePath("r1"), 1}, {2, QueuePath("r2"), 1}, {3, QueuePath("r3"), 0}}, 2);
    for (int16_t id : {1, 2, 3}) Open(id);

    EXPECT_EQ(0, Controller().SendToSpecificKeelway(1, MakeMessage("to one")));
    EXPECT_EQ(0, Controller().SendToSpecificKeelway(2, MakeMessage("to two")));
    EXPECT_EQ(0, Controller().SendToDefaultKeelway(MakeMessage("to default", kLabel)));
    EXPECT_EQ(0, Controller().SendToNonTransKeelway(MakeMessage("to non-trans", kLabel)));
    EXPECT_EQ(0, Controller().SendToSpecificKeelway(3, MakeMessage("to three")));
    ASSERT_EQ(0, Controller().StopKeelway());

    std::map<std::string, std::vector<StoredMessage>> stored;
    for (const char* q : {"r1", "r2", "r3"}) stored[q] = Drain(q);
    EXPECT_EQ((std::vector<std::string>{"to one"}), Bodies(stored["r1"]));
    EXPECT_EQ((std::vector<std::string>{"to two", "to default"}), Bodies(stored["r2"]));
    EXPECT_EQ((std::vector<std::string>{"to non-trans", "to three"}), Bodies(stored["r3"]));
    for (const auto& [queue, messages] : stored) {
        for (const StoredMessage& m : messages) {
            SCOPED_TRACE(queue + ": " + m.strBody);
            EXPECT_EQ(kLabel, m.strLabel);
            EXPECT_EQ(51u, m.nAppSpecific);
            EXPECT_EQ(3u, m.nPriority);
            EXPECT_EQ(0u, m.nDelivery);  // express
        }
    }
    EXPECT_TRUE(NewErrorLines().empty());
}

TEST_F(ControllerRoutesTest, CompressedBodiesInflateToThePayload) {
    Start({{1, QueuePath("z1"), 1}}, 1, 2);
    Open(1);
    const std::string payload(3000, 'k');
    ASSERT_EQ(0, Controller().SendToDefaultKeelway(MakeMessage(payload, kLabel)));
    StoredMessage message;
    ASSERT_TRUE(Receive("z1", message));
    EXPECT_LT(message.strBody.size(), payload.size());
    std::string inflated(payload.size() + 16, '\0');
    uLongf length = inflated.size();
    ASSERT_EQ(Z_OK, uncompress(reinterpret_cast<Bytef*>(&inflated[0]), &length,
                               reinterpret_cast<const Bytef*>(message.strBody.data()), message.strBody.size()));
    inflated.resize(length);
    EXPECT_EQ(payload, inflated);
}

TEST_F(ControllerRoutesTest, RoutesThatCannotPlaceAMessageFailWithTheirChain) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::function<int16_t(CKeelwayController&)> send;
        std::vector<std::string> chain;
    } cases[] = {
        {"unregistered recovery ID", {{1, QueuePath("f1"), 1}},
         [](CKeelwayController& c) { return c.SendToSpecificKeelway(9, MakeMessage("x")); },
         {Line(-10000, kController, "SendToSpecificKeelway", -499, "GetRecoveryInstanceInfo Failed.")}},
        {"recovery ID 0", {{1, QueuePath("f1"), 1}},
         [](CKeelwayController& c) { return c.SendToSpecificKeelway(0, MakeMessage("x")); },
         {Line(-10000, kController, "SendToSpecificKeelway", -499, "RecoveryID Invalid.")}},
        {"negative recovery ID", {{1, QueuePath("f1"), 1}},
         [](CKeelwayController& c) { return c.SendToSpecificKeelway(-3, MakeMessage("x")); },
         {Line(-10000, kController, "SendToSpecificKeelway", -499, "RecoveryID Invalid.")}},
        {"no default instance", {{3, QueuePath("f3"), 0}},
         [](CKeelwayController& c) { return c.SendToDefaultKeelway(MakeMessage("x", kLabel)); },
         {Line(-10000, kController, "SendToDefaultKeelway", -499, "DefaultRecoveryInstance Null.")}},
        {"no non-transactional instance", {{1, QueuePath("f1"), 1}},
         [](CKeelwayController& c) { return c.SendToNonTransKeelway(MakeMessage("x", kLabel)); },
         {Line(-10000, kController, "SendToNonTransKeelway", -499, "NonTransRecoveryInstance Null.")}},
        {"transaction kind 2 has no instance", {{1, QueuePath("f1"), 1}, {4, QueuePath("f4"), 2}},
         [](CKeelwayController& c) { return c.SendToSpecificKeelway(4, MakeMessage("x")); },
         {Line(-10000, kController, "SendToSpecificKeelway", -499, "GetRecoveryInstanceInfo Failed.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.entries, 1);
        for (const Entry& e : c.entries) Open(e.nRecoveryID);
        EXPECT_EQ(-1, c.send(Controller()));
        EXPECT_EQ(c.chain, NewErrorLines());
        ASSERT_EQ(0, Controller().StopKeelway());
        for (const Entry& e : c.entries) {
            EXPECT_TRUE(Drain(e.strQueuePath.substr(e.strQueuePath.rfind('\\') + 1)).empty());  // nothing placed
        }
        DestroyController();
        SkipErrorLines();
    }
}

TEST_F(ControllerRoutesTest, OnlyNonTransactionalInstancesStillServeTheirRoute) {
    Start({{3, QueuePath("n3"), 0}, {4, QueuePath("n4"), 0}}, 1);
    Open(4);
    EXPECT_EQ(-1, Controller().SendToDefaultKeelway(MakeMessage("lost", kLabel)));
    EXPECT_EQ(0, Controller().SendToNonTransKeelway(MakeMessage("kept", kLabel)));
    ASSERT_EQ(0, Controller().StopKeelway());
    EXPECT_EQ((std::vector<std::string>{"kept"}), Bodies(Drain("n4")));  // the last one is the route's
    EXPECT_TRUE(Drain("n3").empty());
}

TEST_F(ControllerRoutesTest, StateChangesOpenAndCloseTheInstanceQueue) {
    Start({{1, QueuePath("s1"), 1}, {2, QueuePath("s2"), 1}}, 1);  // one thread carries both
    Open(2);
    const std::vector<std::string> droppedChain = {
        Tail("CSpecMSMQSendQueue", "SendMessageToQueue", -499, "Queue not open."),
        Tail("CQSendMessageProcessor", "DoSpecificProcessing", -498, "SendMessageToSpecificQ Failed."),
        Tail("CProcessorDrainer", "DoSpecificProcessing", -497, "DoSpecificProcessing failed.")};
    auto expectDropped = [&](const std::vector<std::string>& lines) {
        EXPECT_EQ(1u, CountContaining(lines, "Queue not open."));
        EXPECT_EQ(1u, CountContaining(lines, droppedChain[1]));
        EXPECT_EQ(1u, CountContaining(lines, droppedChain[2]));
    };

    // Registered closed: the message is taken, logged and dropped.
    EXPECT_EQ(0, Controller().SendToSpecificKeelway(1, MakeMessage("before open")));
    Settle(2, "s2");
    expectDropped(NewErrorLines());

    Open(1);
    EXPECT_EQ(0, Controller().SendToSpecificKeelway(1, MakeMessage("while open")));
    StoredMessage message;
    ASSERT_TRUE(Receive("s1", message));
    EXPECT_EQ("while open", message.strBody);

    ASSERT_EQ(0, Controller().SetKeelwayState(1, 3));
    EXPECT_EQ(0, Controller().SendToSpecificKeelway(1, MakeMessage("after close")));
    Settle(2, "s2");
    expectDropped(NewErrorLines());

    Open(1);
    EXPECT_EQ(0, Controller().SendToSpecificKeelway(1, MakeMessage("reopened")));
    ASSERT_TRUE(Receive("s1", message));
    EXPECT_EQ("reopened", message.strBody);
    EXPECT_TRUE(Drain("s1").empty());

    // State 1 records only; a second open succeeds (the queue notes it), and a close of a
    // closed queue changes nothing.
    EXPECT_EQ(0, Controller().SetKeelwayState(1, 1));
    EXPECT_TRUE(NewErrorLines().empty());
    Open(1);
    EXPECT_CHAIN(NewErrorLines(), Line(-10000, "CSpecMSMQSendQueue", "OpenMSMQueue", -499, "Queue already open."));
    ASSERT_EQ(0, Controller().SetKeelwayState(1, 3));
    EXPECT_EQ(0, Controller().SetKeelwayState(1, 3));
    EXPECT_TRUE(NewErrorLines().empty());
}

TEST_F(ControllerRoutesTest, StateChangeRefusals) {
    Start({{1, QueuePath("t1"), 1}}, 1);
    struct Case {
        int16_t id;
        int32_t state;
        std::vector<std::string> lastLines;
    } cases[] = {
        {9, 1,
         {Line(-9950, "CRecoveryInstanceInfoManagerTS", "SetRecoveryState", -498, "RecoveryInstanceInfo failed."),
          Line(-10000, kController, "SetRecoveryState.", -499, "SetRecoveryState failed."),
          Line(-10000, kController, "SetKeelwayState.", -499, "SetRecoveryState failed.")}},
        {1, 7, {Line(-10000, kController, "SetKeelwayState.", -499, "default in switch.")}},
        {1, 0, {Line(-10000, kController, "SetKeelwayState.", -499, "default in switch.")}},
        {9, 2,
         {Line(-10000, kController, "OpenSpecificMSMQ.", -499, "OpenSpecificMSMQ failed."),
          Line(-10000, kController, "OpenSpecificWriteMSMQ.", -499, "OpenSpecificMSMQ failed."),
          Line(-10000, kController, "SetKeelwayState.", -499, "OpenSpecificWriteMSMQ failed.")}},
        {9, 3,
         {Line(-10000, kController, "CloseSpecificMSMQ.", -499, "CloseSpecificMSMQ failed."),
          Line(-10000, kController, "CloseSpecificWriteMSMQ.", -499, "CloseSpecificMSMQ failed."),
          Line(-10000, kController, "SetKeelwayState.", -499, "CloseSpecificWriteMSMQ failed.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " state " + std::to_string(c.state));
        EXPECT_EQ(-1, Controller().SetKeelwayState(c.id, c.state));
        std::vector<std::string> lines = NewErrorLines();
        ASSERT_GE(lines.size(), c.lastLines.size());
        EXPECT_EQ(c.lastLines, std::vector<std::string>(lines.end() - c.lastLines.size(), lines.end()));
    }
}

// No validator stands before the controller: an entry without a queue path makes an instance
// without a queue. Its open fails in the queue registry, and its messages are accepted and then
// dropped by the send thread, whose key lookup finds no queue.
TEST_F(ControllerRoutesTest, InstanceWithoutQueueAcceptsSendsThatFailAtTheKeyLookup) {
    Start({{1, "", 1}, {2, QueuePath("w2"), 0}}, 1);
    CSpecificMSMQWrapper* wrapper = reinterpret_cast<CSpecificMSMQWrapper*>(this);
    EXPECT_EQ(0, Controller().GetSpecQueueFromQKey("1_SND", wrapper));
    EXPECT_EQ(nullptr, wrapper);

    EXPECT_EQ(-1, Controller().SetKeelwayState(1, 2));
    std::vector<std::string> lines = NewErrorLines();
    EXPECT_EQ(1u, CountContaining(lines, "SpecificMSMQWrapper NULL."));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(Line(-10000, kController, "SetKeelwayState.", -499, "OpenSpecificWriteMSMQ failed."), lines.back());

    Open(2);
    EXPECT_EQ(0, Controller().SendToSpecificKeelway(1, MakeMessage("nowhere")));
    EXPECT_EQ(0, Controller().SendToDefaultKeelway(MakeMessage("nowhere either", kLabel)));
    Settle(2, "w2");
    lines = NewErrorLines();
    EXPECT_EQ(2u, CountContaining(lines, Tail("CQSendMessageProcessor", "SendMessageToSpecificQ", -498,
                                              "SpecificMSM null.")));
    EXPECT_EQ(2u, CountContaining(lines, Tail("CQSendMessageProcessor", "DoSpecificProcessing", -498,
                                              "SendMessageToSpecificQ Failed.")));
}

TEST_F(ControllerRoutesTest, CompressionNeedsTheCallingThreadsCompressor) {
    Start({{1, QueuePath("k1"), 1}}, 1);
    uint8_t in[3] = {'a', 'b', 'c'};
    uint8_t out[64];
    uint32_t length = 0;
    EXPECT_EQ(-1, Controller().CompressData(in, 3, out, sizeof(out), length));  // a host thread
    EXPECT_EQ(-1, Controller().CompressData(nullptr, 3, out, sizeof(out), length));
    EXPECT_EQ(-1, Controller().CompressData(in, 3, nullptr, sizeof(out), length));
    EXPECT_CHAIN(NewErrorLines(),
                 Line(-10000, kController, "CompressData", -495, "Compressor obj null(Entity not configured)"),
                 Line(-9950, kController, "CompressData", -499, "Parameter passed null."),
                 Line(-9950, kController, "CompressData", -499, "Parameter passed null."));
}

// Several host threads send to several instances at once and the host stops right after: every
// accepted message is in its queue, once, in the order in which each thread sent it.
TEST_F(ControllerRoutesTest, StopDeliversEveryAcceptedMessageInOrder) {
    Start({{1, QueuePath("o1"), 1}, {2, QueuePath("o2"), 1}, {3, QueuePath("o3"), 0}}, 2);
    for (int16_t id : {1, 2, 3}) Open(id);
    constexpr int kSenders = 4;
    constexpr int kPerSender = 150;
    std::atomic<int> refused{0};
    RunConcurrently(kSenders, [&](int sender) {
        for (int i = 0; i < kPerSender; ++i) {
            const std::string body = std::to_string(sender) + ":" + std::to_string(i);
            int16_t result = 0;
            switch (i % 3) {
                case 0: result = Controller().SendToSpecificKeelway(1, MakeMessage(body)); break;
                case 1: result = Controller().SendToDefaultKeelway(MakeMessage(body, kLabel)); break;
                default: result = Controller().SendToNonTransKeelway(MakeMessage(body, kLabel)); break;
            }
            if (result != 0) refused.fetch_add(1);
        }
    });
    ASSERT_EQ(0, refused.load());
    ASSERT_EQ(0, Controller().StopKeelway());

    size_t total = 0;
    for (const char* queue : {"o1", "o2", "o3"}) {
        std::vector<int> last(kSenders, -1);
        for (const std::string& body : Bodies(Drain(queue))) {
            const int sender = std::stoi(body.substr(0, body.find(':')));
            const int index = std::stoi(body.substr(body.find(':') + 1));
            EXPECT_GT(index, last[sender]) << queue << " " << body;
            last[sender] = index;
            ++total;
        }
    }
    EXPECT_EQ(static_cast<size_t>(kSenders * kPerSender), total);
    EXPECT_TRUE(NewErrorLines().empty());
}

// Unloading without a stop: the controller ends its send threads before it destroys the queues
// and compressors that they use, and frees what is left in the stores.
TEST_F(ControllerRoutesTest, DestroyingAStartedControllerEndsItsThreadsAndFreesTheStores) {
    Start({{1, QueuePath("u1"), 1}, {2, QueuePath("u2"), 0}}, 2);
    Open(1);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(0, Controller().SendToDefaultKeelway(MakeMessage("d" + std::to_string(i), kLabel)));
        ASSERT_EQ(0, Controller().SendToNonTransKeelway(MakeMessage("n" + std::to_string(i), kLabel)));
    }
    DestroyController();
    // Whatever was delivered came in order; the closed queue got nothing.
    int last = -1;
    for (const std::string& body : Bodies(Drain("u1"))) {
        const int index = std::stoi(body.substr(1));
        EXPECT_GT(index, last);
        last = index;
    }
    EXPECT_TRUE(Drain("u2").empty());
}

// A late end of synchronisation rewrites both route keys while sends read them: every send
// still lands in a valid queue, none is lost to a half-written key.
TEST_F(ControllerRoutesTest, LateSynchronisationEndNeverTearsTheRouteKeys) {
    Start({{1, QueuePath("k1"), 1}, {3, QueuePath("k3"), 0}}, 2);
    Open(1);
    Open(3);
    constexpr int kSenders = 3;
    constexpr int kPerSender = 200;
    std::atomic<int> sendersDone{0};
    std::atomic<int> rewrites{0};
    RunConcurrently(kSenders + 1, [&](int index) {
        if (index == kSenders) {
            // The host's lifecycle thread: ends synchronisation again and again.
            do {
                EXPECT_EQ(0, Controller().SynchronizationCompleted());
                rewrites.fetch_add(1);
            } while (sendersDone.load() < kSenders);
            return;
        }
        for (int i = 0; i < kPerSender; ++i) {
            EXPECT_EQ(0, i % 2 == 0 ? Controller().SendToDefaultKeelway(MakeMessage("m", kLabel))
                                    : Controller().SendToNonTransKeelway(MakeMessage("m", kLabel)));
        }
        sendersDone.fetch_add(1);
    });
    EXPECT_GT(rewrites.load(), 0);
    ASSERT_EQ(0, Controller().StopKeelway());
    EXPECT_EQ(static_cast<size_t>(kSenders * kPerSender / 2), Drain("k1").size());
    EXPECT_EQ(static_cast<size_t>(kSenders * kPerSender / 2), Drain("k3").size());
    EXPECT_EQ("1_SND", Controller().GetDefaultSendKey());
    EXPECT_EQ("3_SND", Controller().GetNonTransSendKey());
    EXPECT_TRUE(NewErrorLines().empty());
}

// Codes 10208 and 10210 pass the validation and are refused by the send dispatch: the
// controller is never asked, and nothing reaches a queue.
TEST_F(ControllerRoutesTest, ReservedSendCodesAreRefusedBeforeAnyRoute) {
    CreateQueue("v1");
    CreateController();
    CConsumerInterface consumer;
    ChannelInitialisationParameters init{};
    init.m_stHeader.m_nMsgCode = KEELWAY_MSG_INITIALISE;
    init.m_nStartupTime = 1706691907;
    std::snprintf(init.m_stKeelwayInfo[0].m_szQueuePath, 257, "%s", QueuePath("v1").c_str());
    init.m_stKeelwayInfo[0].m_nRecoveryID = 1;
    init.m_stKeelwayInfo[0].m_nTransactionKind = 1;
    init.m_nKeelwayCount = 1;
    init.m_nSendThreadCount = 1;
    std::snprintf(init.m_szLogFileName, sizeof(init.m_szLogFileName), "RoutingLog.txt");
    ASSERT_EQ(0, consumer.InitialiseKeelway(&init, sizeof(init)));
    SyncKeelwayMsg sync{};
    sync.m_stHeader.m_nMsgCode = KEELWAY_MSG_SYNC_START;
    ASSERT_EQ(0, consumer.SynchroniseKeelwayInfo(&sync, sizeof(sync)));
    sync.m_stHeader.m_nMsgCode = KEELWAY_MSG_SYNC_END;
    ASSERT_EQ(0, consumer.SynchroniseKeelwayInfo(&sync, sizeof(sync)));
    StartupParameter start{};
    start.m_stHeader.m_nMsgCode = KEELWAY_MSG_START;
    ASSERT_EQ(0, consumer.StartKeelway(&start, sizeof(start)));
    KeelwayStateMsg state{};
    state.m_stHeader.m_nMsgCode = KEELWAY_MSG_STATE;
    state.m_nState = 2;
    state.m_nRecoveryID = 1;
    ASSERT_EQ(0, consumer.SetKeelwayState(&state, sizeof(state)));
    SkipErrorLines();

    auto send = std::make_unique<SendToKeelwayMsg>();
    *send = SendToKeelwayMsg{};
    std::snprintf(send->m_szRoutingCode, sizeof(send->m_szRoutingCode), "1");
    send->m_nDataLength = 4;
    std::memcpy(send->m_byData, "data", 4);
    for (int16_t code : {KEELWAY_MSG_SEND_RESERVED_1, KEELWAY_MSG_SEND_RESERVED_2}) {
        SCOPED_TRACE(code);
        send->m_stHeader.m_nMsgCode = code;
        EXPECT_EQ(-1, consumer.SendToKeelway(send.get(), sizeof(*send)));
        EXPECT_CHAIN(NewErrorLines(), Line(-10000, "CConsumerInterface", "SendToKeelway", -499,
                                           "Default in switch - invalid MsgCode."));
    }
    send->m_stHeader.m_nMsgCode = KEELWAY_MSG_SEND_SPECIFIC;
    EXPECT_EQ(0, consumer.SendToKeelway(send.get(), sizeof(*send)));
    ASSERT_EQ(0, Controller().StopKeelway());
    EXPECT_EQ((std::vector<std::string>{"data"}), Bodies(Drain("v1")));
}

}  // namespace
}  // namespace routing_test
