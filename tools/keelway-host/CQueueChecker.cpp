#include "tools/keelway-host/CQueueChecker.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "platform/AutoResetEvent.h"
#include "platform/MonotonicClock.h"
#include "tools/keelway-host/CRecordBuilder.h"

namespace keelway::host {

namespace {

using namespace keelway::mq;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

CQueueChecker::CQueueChecker(const CHostOptions& options) : m_rOptions(options) {
    for (uint32_t i = 0; i < options.m_vInstances.size(); ++i) {
        const std::string& path = options.m_vInstances[i].strQueuePath;
        if (path.empty()) continue;
        const std::string key = Lower(CRecordBuilder::RecordQueuePath(path));
        auto found = std::find_if(m_vGroups.begin(), m_vGroups.end(), [&](const QueueGroup& g) {
            return Lower(CRecordBuilder::RecordQueuePath(g.strName)) == key;
        });
        if (found == m_vGroups.end()) {
            m_vGroups.push_back(QueueGroup{path, {i}, 0, false, m_cStore.IsRemote(path), {}});
        } else {
            found->vInstances.push_back(i);
        }
    }
}

uint64_t CQueueChecker::Hash(const std::string& payload) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : payload) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

bool CQueueChecker::ScanArrivals(QueueGroup& group, std::string* error) {
    std::unique_ptr<CQueueReader> reader = m_cStore.Reader(group.strName, false);
    MqResult result = reader->Open(group.strName);
    if (MqFailed(result)) {
        // A broker's queue is made by the first message forwarded to it.
        if (CHostQueueStore::IsMissingQueue(result) && group.bRemote) return true;
        if (CHostQueueStore::IsMissingQueue(result) && !m_rOptions.m_bCreateQueues) {
            group.bKnownEmpty = true;  // the library will find it missing too
            return true;
        }
        *error = "cannot open queue " + group.strName + ": " + CHostQueueStore::ResultText(result);
        return false;
    }
    CQueueReader::Message message;
    while (MqSucceeded(result = reader->Next(&message))) {
        group.nLastArrival = std::max(group.nLastArrival, message.nArrival);
        if (group.bRemote) group.setIdsBefore.insert(message.strId);
    }
    if (result != kMqErrorIoTimeout) {
        *error = "cannot read queue " + group.strName + ": " + CHostQueueStore::ResultText(result);
        return false;
    }
    if (group.bRemote) group.nLastArrival = 0;  // told apart by their ids instead
    return true;
}

bool CQueueChecker::HasRemoteQueues() const {
    return std::any_of(m_vGroups.begin(), m_vGroups.end(), [](const QueueGroup& g) { return g.bRemote; });
}

uint64_t CQueueChecker::WaitForForwarding(uint32_t timeoutMs) {
    const uint64_t start = platform::MonotonicClock::Milliseconds();
    platform::AutoResetEvent never;
    for (;;) {
        const uint64_t waiting = m_cStore.OutgoingMessages();
        if (waiting == 0 || platform::MonotonicClock::Milliseconds() - start >= timeoutMs) return waiting;
        never.Wait(50);
    }
}

bool CQueueChecker::Prepare(std::string* error) {
    for (QueueGroup& group : m_vGroups) {
        if (m_rOptions.m_bCreateQueues) {
            MqResult result = m_cStore.CreateQueue(group.strName);
            if (MqFailed(result)) {
                *error = "cannot create queue " + group.strName + ": " +
                         CHostQueueStore::ResultText(result);
                return false;
            }
        }
        if (m_rOptions.m_bPurgeQueues) {
            MqResult result = m_cStore.PurgeQueue(group.strName);
            if (MqFailed(result) && !(CHostQueueStore::IsMissingQueue(result) && !m_rOptions.m_bCreateQueues)) {
                *error = "cannot purge queue " + group.strName + ": " +
                         CHostQueueStore::ResultText(result);
                return false;
            }
        }
        if (!ScanArrivals(group, error)) return false;
    }
    m_nStoredBefore = 0;
    m_nStoredBefore = NewMessages();
    return true;
}

uint64_t CQueueChecker::NewMessages() {
    const uint64_t stored = m_cStore.StoredMessages();
    return stored > m_nStoredBefore ? stored - m_nStoredBefore : 0;
}

std::vector<InstanceResult> CQueueChecker::Check(
    const std::vector<std::vector<AcceptedMessage>>& accepted,
    const std::vector<uint64_t>& threadOffsets, const CPayloadSource& payloads,
    const CBodyDecoder& decoder) {
    std::vector<InstanceResult> results(m_rOptions.m_vInstances.size());
    for (const auto& perThread : accepted) {
        for (const AcceptedMessage& m : perThread) {
            results[m.nInstance].nAccepted++;
            results[m.nInstance].nBytesIn += m.nLength;
        }
    }

    std::string expected;
    for (QueueGroup& group : m_vGroups) {
        // Accepted messages of the instances on this queue, by payload hash, in the order of
        // their threads.
        std::unordered_map<uint64_t, std::vector<const AcceptedMessage*>> pending;
        for (const auto& perThread : accepted) {
            for (const AcceptedMessage& m : perThread) {
                if (std::find(group.vInstances.begin(), group.vInstances.end(), m.nInstance) !=
                    group.vInstances.end()) {
                    pending[m.nHash].push_back(&m);
                }
            }
        }
        for (auto& entry : pending) std::reverse(entry.second.begin(), entry.second.end());

        const uint32_t stray = group.vInstances.front();
        // Per instance and host thread: the index of the last message delivered.
        std::unordered_map<uint64_t, uint64_t> lastIndex;
        if (!group.bKnownEmpty) {
            std::unique_ptr<CQueueReader> reader = m_cStore.Reader(group.strName, true);
            MqResult result = reader->Open(group.strName);
            CQueueReader::Message message;
            std::string payload;
            while (MqSucceeded(result) && MqSucceeded(result = reader->Next(&message))) {
                // From an earlier run.
                if (message.nArrival <= group.nLastArrival || group.setIdsBefore.count(message.strId) != 0) continue;
                if (!decoder.Decode(message.strBody, &payload)) {
                    results[stray].nCorrupted++;
                    results[stray].nBytesOut += message.strBody.size();
                    continue;
                }
                auto bucket = pending.find(Hash(payload));
                const AcceptedMessage* match = nullptr;
                bool sawCandidate = false;
                if (bucket != pending.end()) {
                    auto& candidates = bucket->second;
                    for (size_t k = candidates.size(); k-- > 0;) {
                        sawCandidate = true;
                        const AcceptedMessage* c = candidates[k];
                        payloads.Payload(c->nThread, threadOffsets[c->nThread], c->nIndex, &expected);
                        if (expected == payload) {
                            match = c;
                            candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(k));
                            break;
                        }
                    }
                }
                if (match == nullptr) {
                    // A payload that was accepted before but is used up is a duplicate.
                    const bool duplicate = bucket != pending.end() && !sawCandidate;
                    (duplicate ? results[stray].nUnexpected : results[stray].nCorrupted)++;
                    results[stray].nBytesOut += message.strBody.size();
                    continue;
                }
                reader->Matched();
                InstanceResult& r = results[match->nInstance];
                r.nDelivered++;
                r.nBytesOut += message.strBody.size();
                if (message.strLabel != kLabel || message.nAppSpecific != kAppSpecific ||
                    message.nPriority != kPriority || message.nDelivery != MQMSG_DELIVERY_EXPRESS) {
                    r.nPropertyMismatch++;
                }
                if (payloads.Unique()) {
                    const uint64_t key = (static_cast<uint64_t>(match->nInstance) << 32) | match->nThread;
                    auto last = lastIndex.find(key);
                    if (last != lastIndex.end() && match->nIndex < last->second) r.nOrderViolations++;
                    lastIndex[key] = match->nIndex;
                }
            }
            if (result != kMqErrorIoTimeout) {
                results[stray].strReadError =
                    "cannot read queue " + group.strName + ": " + CHostQueueStore::ResultText(result);
            }
        }
        for (auto& entry : pending) {
            for (const AcceptedMessage* m : entry.second) results[m->nInstance].nMissing++;
        }
    }
    // Instances without a queue deliver nothing.
    for (uint32_t i = 0; i < results.size(); ++i) {
        if (m_rOptions.m_vInstances[i].strQueuePath.empty()) {
            results[i].nMissing = results[i].nAccepted;
        }
    }
    return results;
}

}  // namespace keelway::host
