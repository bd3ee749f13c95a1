// The forwarder against a stand-in connection, for what a real broker cannot do on demand: a
// nack, a connection lost in the middle of a window, a publish that fails, and a message the
// broker refuses until its time is over. The queue manager, the outgoing queue and the
// dead-letter queue are the real ones.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FakeForwardConnection.h"
#include "MqTestSupport.h"
#include "mq/remote/CMqForwarder.h"
#include "mq/store/CMqQueueStore.h"
#include "platform/Clock.h"

namespace mqtest {
namespace {

using Answer = FakeForwardConnection::Answer;
using Sent = FakeForwardConnection::Sent;
using keelway::platform::Clock;

constexpr const char* kMachine = "10.0.0.21";
constexpr const char* kDestination = "DIRECT=TCP:10.0.0.21\\private$\\q";
constexpr uint32_t kGraceMs = 30000;  // a stop ends as soon as the queue is empty

class ForwarderTest : public MqStoreTest {
protected:
    void SetUp() override {
        MqStoreTest::SetUp();
        m_pBroker = std::make_shared<FakeForwardConnection::Broker>();
        m_queue = Open(W(kDestination), MQ_SEND_ACCESS);
    }
    void TearDown() override {
        if (m_pForwarder) m_pForwarder->Stop(0);
        m_pForwarder.reset();
        Clock::UseSystem();
        MqStoreTest::TearDown();
    }

    // Sent while the map names no broker for the machine, so the manager starts no forwarder
    // of its own: the test's forwarder is the only one.
    void SendAll(const std::vector<std::string>& bodies, uint32_t timeToReachQueue = 0) {
        for (const std::string& body : bodies) {
            SendProps props;
            props.Body(body).UI1(PROPID_M_DELIVERY, MQMSG_DELIVERY_RECOVERABLE);
            if (timeToReachQueue > 0) props.UI4(PROPID_M_TIME_TO_REACH_QUEUE, timeToReachQueue);
            ASSERT_MQ(kMqOk, m_pMq->MQSendMessage(m_queue, props.Get(), nullptr)) << body;
        }
    }
    // Writes the map and starts a forwarder of the machine's queue over the stand-in.
    void StartForwarder() {
        ASSERT_TRUE(keelway::platform::PrivateFiles::WriteWholeFile(m_strRoot + "/brokers.conf",
                                                                    std::string(kMachine) + " amqp://127.0.0.1:1\n"));
        m_pForwarder = std::make_unique<CMqForwarder>(*m_pMq, kMachine);
        m_pForwarder->SetConnection(std::make_unique<FakeForwardConnection>(m_pBroker));
        ASSERT_TRUE(m_pForwarder->Start());
    }
    // The messages left in the outgoing queue (expired ones included), in arrival order.
    std::vector<std::string> Left() {
        std::shared_ptr<CMqQueueStore> store;
        EXPECT_MQ(kMqOk, m_pMq->OpenOutgoing(kMachine, &store));
        std::vector<MqStoredMessage> messages;
        std::vector<std::string> bodies;
        if (store && MqSucceeded(store->ReadInArrivalOrder(0, 1000, &messages))) {
            for (const MqStoredMessage& m : messages) bodies.push_back(m.body);
        }
        return bodies;
    }
    static size_t CountOf(const std::vector<Sent>& published, const std::string& body, Answer answer) {
        size_t n = 0;
        for (const Sent& p : published) n += p.message.body == body && p.answer == answer ? 1 : 0;
        return n;
    }

    // For failure messages: the forwarder's state file, and what the broker saw.
    std::string State() {
        std::shared_ptr<CMqQueueStore> store;
        m_pMq->OpenOutgoing(kMachine, &store);
        MqForwardState state;
        if (!store || !CMqForwarder::ReadState(store->File(), &state)) return "\nno state";
        return "\nstate " + state.state + ": " + state.lastError;
    }
    static std::string Dump(const std::vector<Sent>& published) {
        std::string text;
        for (const Sent& p : published) {
            text += "\n" + p.message.body + " on connection " + std::to_string(p.connection) + ": " +
                    std::to_string(static_cast<int>(p.answer));
        }
        return text;
    }

    MqQueueHandle m_queue = kMqNullHandle;
    std::shared_ptr<FakeForwardConnection::Broker> m_pBroker;
    std::unique_ptr<CMqForwarder> m_pForwarder;
};

// A fault at the third publish of a window of six: the forwarder connects again and sends what
// was not confirmed, under the same message ids, until the broker has taken every message; the
// outgoing queue is then empty.
TEST_F(ForwarderTest, AFaultInTheMiddleOfAWindowIsSentAgainAndNothingIsLost) {
    const struct {
        const char* name;
        Answer fault;
        bool firstTwoSentTwice;  // their confirms were not read before the connection went
    } cases[] = {
        {"nack", Answer::Nack, false},
        {"connection lost", Answer::Lose, false},
        {"publish failed", Answer::Refuse, true},
    };
    const std::vector<std::string> bodies = {"m0", "m1", "m2", "m3", "m4", "m5"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_pBroker->decide = [&](const MqWireMessage&, size_t nth) { return nth == 2 ? c.fault : Answer::Ack; };
        SendAll(bodies);
        StartForwarder();
        ASSERT_TRUE(m_pBroker->WaitUntil([&](const std::vector<Sent>& published) {
            const std::vector<std::string> taken = FakeForwardConnection::Broker::Taken(published);
            return std::set<std::string>(taken.begin(), taken.end()).size() == bodies.size();
        })) << "the broker took every message" << Dump(m_pBroker->Published()) << State();
        m_pForwarder->Stop(kGraceMs);
        EXPECT_TRUE(Left().empty()) << "confirmed messages leave the outgoing queue";

        const std::vector<Sent> published = m_pBroker->Published();
        EXPECT_EQ(2, m_pBroker->Connects()) << "one reconnect";
        EXPECT_EQ(c.fault, published[2].answer);
        EXPECT_EQ("m2", published[2].message.body) << "in arrival order";
        std::map<std::string, std::string> idOf;
        std::set<std::string> ids;
        for (const Sent& p : published) {
            EXPECT_EQ("keelway/10.0.0.21/q", p.queue);
            auto known = idOf.emplace(p.message.body, p.message.messageId);
            EXPECT_EQ(known.first->second, p.message.messageId) << p.message.body << " is sent again under its id";
            ids.insert(p.message.messageId);
        }
        EXPECT_EQ(bodies.size(), ids.size()) << "one id a message";
        for (const char* body : {"m0", "m1"}) {
            EXPECT_EQ(c.firstTwoSentTwice ? 2u : 1u, CountOf(published, body, Answer::Ack)) << body << Dump(published);
        }
        for (const Sent& p : published) {
            if (p.connection == 2) {
                EXPECT_NE(Answer::Lose, p.answer) << "the second connection lost nothing";
            }
        }
        if (HasFailure()) break;
    }
}

// The broker nacks one message every time: it stays in the outgoing queue, holding back what
// follows it, until its time to reach the queue is over; then it goes to the dead-letter queue
// with its destination, and the rest is delivered.
TEST_F(ForwarderTest, AMessageTheBrokerAlwaysRefusesGoesToTheDeadLettersOnceItsTimeIsOver) {
    m_pBroker->decide = [](const MqWireMessage& message, size_t) {
        return message.body == "refused" ? Answer::Nack : Answer::Ack;
    };
    SendAll({"a"});
    SendAll({"refused"}, 60);
    SendAll({"b"});
    StartForwarder();
    ASSERT_TRUE(m_pBroker->WaitUntil(
        [](const std::vector<Sent>& published) { return CountOf(published, "refused", Answer::Nack) >= 2; }))
        << "a refused message is sent again";
    EXPECT_EQ((std::vector<std::string>{"refused", "b"}), Left()) << "it is kept, and what follows it waits";

    // Two minutes later its minute to reach the queue is over.
    Clock::SetFixed(Clock::Now(), Clock::SecondsSince1970() + 120);
    ASSERT_TRUE(m_pBroker->WaitUntil([&](const std::vector<Sent>& published) {
        // A connection that sent "b" without "refused" before it.
        std::set<int> withRefused, withB;
        for (const Sent& p : published) {
            if (p.message.body == "refused") withRefused.insert(p.connection);
            if (p.message.body == "b" && withRefused.count(p.connection) == 0) withB.insert(p.connection);
        }
        return !withB.empty();
    })) << "the message after it is sent once it is gone" << Dump(m_pBroker->Published());
    m_pForwarder->Stop(kGraceMs);
    EXPECT_TRUE(Left().empty());

    const std::vector<Sent> published = m_pBroker->Published();
    EXPECT_EQ(1u, CountOf(published, "a", Answer::Ack)) << "confirmed before the nacks began";
    EXPECT_EQ(0u, CountOf(published, "refused", Answer::Ack));
    MqQueueHandle deadLetters = Open(W("DIRECT=OS:.\\private$\\keelway_deadletter"), MQ_RECEIVE_ACCESS);
    ReadOnlyQueueFile file(QueueFile("keelway_deadletter"));
    EXPECT_EQ(kDestination, file.Query("SELECT destination FROM messages"));
    EXPECT_EQ("1", file.Query("SELECT count(*) FROM messages"));
    Clock::UseSystem();
    MqResult result = kMqOk;
    EXPECT_EQ("refused", ReceiveBody(deadLetters, &result)) << Hex(result);
    EXPECT_MQ(kMqOk, m_pMq->MQCloseQueue(deadLetters));
}

}  // namespace
}  // namespace mqtest
