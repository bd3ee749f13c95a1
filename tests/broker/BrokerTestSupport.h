#pragma once
// What the broker tests share: the test broker (the run's shared node, or a node of the test's
// own that it may stop and kill), a plain AMQP consumer (python3-pika) that reads a broker queue
// back, a store with a broker map, and bounded waits on conditions.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mq/CMqQueueManager.h"

namespace brokertest {

// The node that scripts/broker started for the run (KEELWAY_TEST_BROKER_URL). Empty when there
// is none: the test then fails under CI=true and is skipped elsewhere (see REQUIRE_BROKER).
std::string SharedBrokerUrl();
bool RunningInCi();

#define REQUIRE_BROKER(url)                                                                           \
    do {                                                                                              \
        if ((url).empty()) {                                                                          \
            if (brokertest::RunningInCi()) FAIL() << "no test broker: KEELWAY_TEST_BROKER_URL is unset"; \
            GTEST_SKIP() << "no test broker (run through scripts/test, or scripts/broker run ctest)"; \
        }                                                                                             \
    } while (0)

// A node of the test's own, run by scripts/broker in a directory of its own.
class OwnBroker {
public:
    OwnBroker();
    ~OwnBroker();  // stops it and removes its directory
    OwnBroker(const OwnBroker&) = delete;
    OwnBroker& operator=(const OwnBroker&) = delete;

    bool Start();   // also after Halt or Kill: the same URL, the broker's data kept
    bool Halt();    // a clean stop
    bool Kill();    // SIGKILL of the node
    bool Freeze();  // SIGSTOP of the node: it hangs, its connections stay open
    bool Thaw();    // SIGCONT
    // Writes the node's metadata log to disk: a queue declared just before a kill survives it.
    bool Sync();
    const std::string& Url() const { return m_strUrl; }

private:
    int Script(const std::string& command, std::string* out = nullptr);
    std::string m_strDir;
    std::string m_strUrl;
};

// A cluster of nodes of the test's own (scripts/broker cluster), each with a TLS listener.
class BrokerCluster {
public:
    explicit BrokerCluster(int nodes);
    ~BrokerCluster();  // stops every node and removes the directories
    BrokerCluster(const BrokerCluster&) = delete;
    BrokerCluster& operator=(const BrokerCluster&) = delete;

    bool Start();
    bool Kill(int node);  // SIGKILL of node 1..N
    std::string Url(int node) const;      // amqp://guest:guest@127.0.0.1:<port>
    std::string Shown(int node) const;    // that URL without its password
    std::string TlsUrl(int node);         // amqps://guest:guest@127.0.0.1:<port>?cacertfile=<CA>
    std::string TlsDir() const { return m_strDir + "/tls"; }  // ca.pem, client.pem, client.key

private:
    int Script(const std::vector<std::string>& args, std::string* out = nullptr);
    const int m_nNodes;
    std::string m_strDir;
    std::vector<std::string> m_urls;
};

// keelway-mq run on a store root, with more environment when given.
struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};
ToolRun Tool(const std::string& root, std::vector<std::string> args,
             const std::vector<std::pair<std::string, std::string>>& environment = {});
// The one outgoing line of `keelway-mq list --json` for a machine (null when not listed).
nlohmann::json ListedOutgoing(const std::string& root, const std::string& machine);

// One message as the plain consumer read it.
struct WireMessage {
    std::string body;
    std::string messageId;
    int priority = -1;
    int deliveryMode = -1;
    int64_t timestamp = -1;
    std::string expiration;  // empty when the property is missing
    bool redelivered = false;
    std::string label;
    int64_t appSpecific = -1;
    std::string delivery;
    std::string source;
    std::string destination;
    std::string deadLetterReason;  // header "dead_letter_reason"
    std::string headersJson;       // every header, as JSON with sorted keys
};

// Takes every message of a broker queue with python3-pika; false when the consumer failed.
bool TakeAll(const std::string& url, const std::string& queue, std::vector<WireMessage>* messages,
             size_t atLeast = 0);
// Deletes a broker queue (a test's queue from an earlier run on the shared broker).
bool DeleteQueue(const std::string& url, const std::string& queue);
// Declares a broker queue as the forwarder does.
bool DeclareQueue(const std::string& url, const std::string& queue);
// Declares it so and publishes one message for each JSON line of spec (see wire_consume.py).
bool PublishRaw(const std::string& url, const std::string& queue, const std::string& spec);

std::string DecodeBase64(const std::string& text);

// Polls the condition every few milliseconds until it holds or timeoutMs passed.
bool WaitFor(const std::function<bool()>& condition, uint32_t timeoutMs);

// A store root in a fresh temporary directory with the broker map given (mode 0600).
class BrokerStore {
public:
    explicit BrokerStore(const std::string& brokersConf);
    ~BrokerStore();
    BrokerStore(const BrokerStore&) = delete;
    BrokerStore& operator=(const BrokerStore&) = delete;

    const std::string& Root() const { return m_strRoot; }
    void WriteMap(const std::string& brokersConf, int mode = 0600);
    // Messages left in the outgoing queue of a machine (0 when it has none).
    uint64_t Outgoing(const std::string& machine);
    // Every message of a local queue, taken.
    std::vector<keelway::mq::MqStoredMessage> TakeLocal(const std::string& queue);

private:
    std::string m_strTemp;
    std::string m_strRoot;
};

// Waits until every message sent through queue is committed (express sends commit after they
// return, so an empty outgoing queue alone can be one not yet written) and then forwarded.
bool AllForwarded(keelway::mq::CMqQueueManager& mq, keelway::mq::MqQueueHandle queue, BrokerStore& store,
                  const std::string& machine, uint32_t timeoutMs);

// Opens a queue for sending by format name.
keelway::mq::MqQueueHandle OpenSend(keelway::mq::CMqQueueManager& mq, const std::string& formatName);

// Every body "m0".."m<sent-1>" arrived; a body seen twice carries the same message id each time;
// at most maxDuplicates came again (after a kill: the window of unconfirmed messages and the
// confirmed ones whose removal was not committed yet).
void ExpectNoneLost(const std::vector<WireMessage>& messages, int sent, size_t maxDuplicates);

// Sends one message through the queue manager's seven operations.
keelway::mq::MqResult Send(keelway::mq::CMqQueueManager& mq, keelway::mq::MqQueueHandle queue, const std::string& body,
                           uint32_t timeToReachQueue = 0, uint32_t timeToBeReceived = 0, uint8_t priority = 3);

}  // namespace brokertest
