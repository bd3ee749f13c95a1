#pragma once
#include <cstdint>
#include <string>

#include "tools/keelway-host/CQueueReader.h"

struct amqp_connection_state_t_;

namespace keelway::host {

// Reads the broker's queue of a queue on another machine ("keelway/<machine>/<queue>", on the
// broker that the store's broker map names for the machine) with an AMQP consumer of the
// host's own, so that the check does not rest on the queue manager's remote receive. Each Next
// takes one message (basic.get); Matched acknowledges it. A message never matched is not
// acknowledged and goes back to the broker's queue when the reader is destroyed.
class CBrokerQueueReader : public CQueueReader {
public:
    static constexpr uint32_t kTimeoutMs = 5000;

    // storeRoot: where brokers.conf is looked for (as the queue manager does).
    explicit CBrokerQueueReader(std::string storeRoot);
    ~CBrokerQueueReader() override;
    CBrokerQueueReader(const CBrokerQueueReader&) = delete;
    CBrokerQueueReader& operator=(const CBrokerQueueReader&) = delete;

    // kMqErrorQueueNotFound when the broker has no such queue (yet), kMqErrorRemoteMachineNotAvailable
    // when no broker serves the machine or it cannot be reached; LastError says why.
    keelway::mq::MqResult Open(const std::string& name) override;
    keelway::mq::MqResult Next(Message* message) override;
    void Matched() override;
    // Removes every message of the opened queue.
    keelway::mq::MqResult Purge();
    const std::string& LastError() const { return m_strError; }

private:
    keelway::mq::MqResult Fail(const std::string& what);
    keelway::mq::MqResult FailOpen(const std::string& what);  // and drops the connection

    const std::string m_strStoreRoot;
    std::string m_strQueue;
    std::string m_strError;
    amqp_connection_state_t_* m_pConn = nullptr;
    uint64_t m_nLastTag = 0;
};

}  // namespace keelway::host
