#pragma once
// A broker connection for a forwarder that gives the faults a real broker cannot give on demand:
// a nack, a connection lost in the middle of a window, a publish that fails. The test decides
// what becomes of each publish; everything else follows the publisher-confirm contract of
// AMQP 0-9-1 as RabbitMQ documents it ("Consumer Acknowledgements and Publisher Confirms").
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mq/remote/CMqAmqpConnection.h"
#include "mq/remote/CMqBrokerMap.h"
#include "mq/remote/IForwardConnection.h"
#include "platform/AutoResetEvent.h"
#include "platform/CriticalSection.h"
#include "platform/MonotonicClock.h"
#include "platform/ScopedLock.h"
#include "platform/ThreadAnnotations.h"

namespace mqtest {

class FakeForwardConnection : public keelway::mq::IForwardConnection {
public:
    // What the broker does with one publish.
    enum class Answer {
        Ack,     // takes the message and confirms it (basic.ack)
        Nack,    // does not take it (basic.nack)
        Lose,    // the connection is lost before the confirm: the message and the rest are in doubt
        Refuse,  // the publish itself fails (the connection is gone when it is written)
    };
    struct Sent {
        keelway::mq::MqWireMessage message;
        std::string queue;
        int connection = 0;  // 1 for the first connection
        Answer answer = Answer::Ack;
    };

    // What the test sees and decides, shared with the forwarder's thread.
    class Broker {
    public:
        // nth: publishes before this one, over every connection. Set before the forwarder starts.
        std::function<Answer(const keelway::mq::MqWireMessage& message, size_t nth)> decide;

        std::vector<Sent> Published() {
            keelway::platform::ScopedLock lock(m_cs);
            return m_published;
        }
        int Connects() {
            keelway::platform::ScopedLock lock(m_cs);
            return m_nConnects;
        }
        // Waits until condition holds over the publishes so far. It is looked at after every
        // call of the forwarder; the bound only ends a test whose forwarder hangs.
        bool WaitUntil(const std::function<bool(const std::vector<Sent>&)>& condition) {
            const uint64_t end = keelway::platform::MonotonicClock::Milliseconds() + kBoundMs;
            for (;;) {
                if (condition(Published())) return true;
                const uint64_t now = keelway::platform::MonotonicClock::Milliseconds();
                if (now >= end) return false;
                m_changed.Wait(static_cast<uint32_t>(end - now));
            }
        }
        // The bodies the broker took (acknowledged), in the order it took them.
        static std::vector<std::string> Taken(const std::vector<Sent>& published) {
            std::vector<std::string> bodies;
            for (const Sent& p : published) {
                if (p.answer == Answer::Ack) bodies.push_back(p.message.body);
            }
            return bodies;
        }

    private:
        friend class FakeForwardConnection;
        static constexpr uint32_t kBoundMs = 60000;
        keelway::platform::CriticalSection m_cs;
        std::vector<Sent> m_published GUARDED_BY(m_cs);
        int m_nConnects GUARDED_BY(m_cs) = 0;
        keelway::platform::AutoResetEvent m_changed;
    };

    explicit FakeForwardConnection(std::shared_ptr<Broker> broker) : m_pBroker(std::move(broker)) {}

    bool Connect(const keelway::mq::MqBroker& broker, bool confirms, uint32_t, std::string* error) override {
        if (!confirms || broker.nodes.empty()) {
            *error = "the fake serves publishers with confirms only";
            return false;
        }
        {
            keelway::platform::ScopedLock lock(m_pBroker->m_cs);
            m_nConnection = ++m_pBroker->m_nConnects;
        }
        m_strNode = broker.nodes[0].shownUrl;
        m_bOpen = true;
        m_bLosing = false;
        // confirm.select: the channel's delivery tags start at 1 on every new connection.
        m_nNextTag = 1;
        m_pending.clear();
        m_pBroker->m_changed.Set();
        return true;
    }
    const std::string& NodeShown() const override { return m_strNode; }
    void Close() override {
        // Confirms not read by now are never delivered.
        m_bOpen = false;
        m_pending.clear();
    }
    bool Declare(const std::string&, bool, std::string* error) override {
        // queue.declare of a durable queue is idempotent.
        return Usable(error);
    }
    bool Publish(const std::string& queue, const keelway::mq::MqWireMessage& message, uint64_t* tag,
                 std::string* error) override {
        if (!Usable(error)) return false;
        Answer answer = Answer::Ack;
        {
            keelway::platform::ScopedLock lock(m_pBroker->m_cs);
            if (m_pBroker->decide) answer = m_pBroker->decide(message, m_pBroker->m_published.size());
            // Once the connection is lost, nothing written after is taken or confirmed.
            if (m_bLosing) answer = Answer::Lose;
            m_pBroker->m_published.push_back({message, queue, m_nConnection, answer});
        }
        m_pBroker->m_changed.Set();
        if (answer == Answer::Refuse) {
            m_bOpen = false;
            *error = "publish failed: the connection is closed";
            return false;
        }
        // Every basic.publish on a confirm channel takes the next delivery tag.
        *tag = m_nNextTag++;
        if (answer == Answer::Lose) m_bLosing = true;
        if (!m_bLosing) m_pending.push_back({*tag, answer == Answer::Ack});
        return true;
    }
    bool PollConfirms(uint32_t, const ConfirmHandler& handler, std::string* error) override {
        if (!Usable(error)) return false;
        // RabbitMQ mostly confirms in publish order but does not promise it; this broker always
        // does, one order the contract allows. A run of acks comes as one ack with multiple set,
        // which covers every tag up to it not confirmed yet (a nacked tag before it stays nacked).
        std::vector<Confirm> pending;
        pending.swap(m_pending);
        for (size_t i = 0; i < pending.size(); ++i) {
            if (!pending[i].ack) {
                handler(pending[i].tag, false, false);
                continue;
            }
            size_t last = i;
            while (last + 1 < pending.size() && pending[last + 1].ack) ++last;
            handler(pending[last].tag, last > i, true);
            i = last;
        }
        m_pBroker->m_changed.Set();
        if (m_bLosing) {
            // What was confirmed before the loss has come in; then the socket fails.
            m_bOpen = false;
            *error = "connection lost";
            return false;
        }
        return true;
    }

private:
    struct Confirm {
        uint64_t tag;
        bool ack;
    };
    bool Usable(std::string* error) {
        if (m_bOpen) return true;
        *error = "not connected";
        return false;
    }

    std::shared_ptr<Broker> m_pBroker;
    // The forwarder's thread alone uses these.
    int m_nConnection = 0;
    std::string m_strNode;
    bool m_bOpen = false;
    bool m_bLosing = false;
    uint64_t m_nNextTag = 1;
    std::vector<Confirm> m_pending;
};

}  // namespace mqtest
