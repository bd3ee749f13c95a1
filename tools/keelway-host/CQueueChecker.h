#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "tools/keelway-host/CBodyDecoder.h"
#include "tools/keelway-host/CHostOptions.h"
#include "tools/keelway-host/CHostQueueStore.h"
#include "tools/keelway-host/CPayloadSource.h"

namespace keelway::host {

// One message that SendToKeelway accepted: where it was meant to go and where its payload came
// from.
struct AcceptedMessage {
    uint32_t nInstance;  // index into the options' instances
    uint32_t nThread;
    uint32_t nLength;    // of the payload
    uint64_t nIndex;     // within its host thread
    uint64_t nHash;      // of the payload
};

// What one instance's queue showed after the run.
struct InstanceResult {
    uint64_t nAccepted = 0;
    uint64_t nDelivered = 0;        // bodies that decode to an accepted payload of this instance
    uint64_t nMissing = 0;          // accepted, not found in the queue
    uint64_t nBytesIn = 0;          // payload bytes accepted
    uint64_t nBytesOut = 0;         // body bytes of the delivered messages
    uint64_t nCorrupted = 0;        // bodies that do not decode, or decode to no accepted payload
    uint64_t nUnexpected = 0;       // a delivered payload beyond the times it was accepted
    uint64_t nPropertyMismatch = 0; // label, application value, priority or delivery not as sent
    uint64_t nOrderViolations = 0;  // later than a message accepted after it on the same thread
    uint64_t nRefused = 0;          // SendToKeelway calls for this instance that returned -1
    std::string strReadError;       // the queue could not be read
};

// The host's view of the queue store: creates the instances' queues, remembers what each held
// before the run, and afterwards reads each queue back and matches every new message to an
// accepted one. Runs on the main thread only.
class CQueueChecker {
public:
    static constexpr const char* kLabel = "ZAZ_KEELWAY_LIFELINE";
    static constexpr uint32_t kAppSpecific = 51;
    static constexpr uint8_t kPriority = 3;

    explicit CQueueChecker(const CHostOptions& options);

    // Creates missing queues (unless told not to), purges them when asked, and notes the last
    // arrival in each, so messages of earlier runs are left out of the check. false with *error.
    bool Prepare(std::string* error);

    static uint64_t Hash(const std::string& payload);

    // Reads every instance's queue and matches it against the accepted messages.
    // threadOffsets[t] is the number of messages of the host threads before t.
    std::vector<InstanceResult> Check(const std::vector<std::vector<AcceptedMessage>>& accepted,
                                      const std::vector<uint64_t>& threadOffsets,
                                      const CPayloadSource& payloads, const CBodyDecoder& decoder);

    std::string StoreRoot() const { return m_cStore.StoreRoot(); }

    // Messages that reached the local queues of the store since Prepare, for progress only
    // (another writer's messages count too).
    uint64_t NewMessages();

    // Whether some instance's queue is on another machine (its messages go through a forwarder).
    bool HasRemoteQueues() const;
    // Waits until the outgoing queues are empty (the library's forwarder has moved every message
    // to its broker), or timeoutMs at the latest; the messages still waiting.
    uint64_t WaitForForwarding(uint32_t timeoutMs);

private:
    struct QueueGroup {
        std::string strName;              // as the host names it to the queue manager
        std::vector<uint32_t> vInstances; // instances writing to it; the first takes strays
        uint64_t nLastArrival = 0;        // before the run
        bool bKnownEmpty = false;
        bool bRemote = false;             // on another machine: read from its broker
        std::unordered_set<std::string> setIdsBefore;  // remote: the message ids there before the run
    };

    bool ScanArrivals(QueueGroup& group, std::string* error);

    const CHostOptions& m_rOptions;
    CHostQueueStore m_cStore;
    std::vector<QueueGroup> m_vGroups;
    uint64_t m_nStoredBefore = 0;
};

}  // namespace keelway::host
