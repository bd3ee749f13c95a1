#include "tools/keelway-host/CQueueChecker.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "tools/keelway-host/CRecordBuilder.h"

namespace keelway::host {

namespace {

using namespace keelway::mq;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Walks one queue with a cursor, peeking every message in order and leaving it in place.
class QueuePeeker {
public:
    struct Message {
        uint64_t nArrival = 0;
        std::string strBody;
        std::string strLabel;
        uint32_t nAppSpecific = 0;
        uint8_t nPriority = 0;
        uint8_t nDelivery = 0;
    };

    QueuePeeker(CMqQueueManager& manager, bool withContent)
        : m_rManager(manager), m_bWithContent(withContent),
          m_vBody(withContent ? kMqMaxBodyBytes : 0) {}
    ~QueuePeeker() {
        if (m_nCursor != kMqNullHandle) m_rManager.MQCloseCursor(m_nCursor);
        if (m_nQueue != kMqNullHandle) m_rManager.MQCloseQueue(m_nQueue);
    }

    MqResult Open(const std::string& name) {
        MqResult result = m_rManager.OpenQueueByName(name, MQ_RECEIVE_ACCESS, &m_nQueue);
        if (MqFailed(result)) return result;
        return m_rManager.MQCreateCursor(m_nQueue, &m_nCursor);
    }

    // kMqOk with *message filled, kMqErrorIoTimeout at the end, or another failure.
    MqResult Next(Message* message) {
        MqPropId ids[8];
        MqPropVariant values[8] = {};
        uint32_t count = 0;
        auto add = [&](MqPropId id, MqVarType type) {
            ids[count] = id;
            values[count].vt = type;
            return count++;
        };
        const uint32_t msgId = add(PROPID_M_MSGID, VT_VECTOR | VT_UI1);
        values[msgId].caub.count = kMqMessageIdBytes;
        values[msgId].caub.data = m_aMessageId;
        uint32_t body = 0, bodySize = 0, label = 0, labelLen = 0, app = 0, priority = 0, delivery = 0;
        if (m_bWithContent) {
            body = add(PROPID_M_BODY, VT_VECTOR | VT_UI1);
            values[body].caub.count = static_cast<uint32_t>(m_vBody.size());
            values[body].caub.data = m_vBody.data();
            bodySize = add(PROPID_M_BODY_SIZE, VT_NULL);
            label = add(PROPID_M_LABEL, VT_LPWSTR);
            values[label].pwszVal = m_aLabel;
            labelLen = add(PROPID_M_LABEL_LEN, VT_UI4);
            values[labelLen].ulVal = sizeof(m_aLabel) / sizeof(m_aLabel[0]);
            app = add(PROPID_M_APPSPECIFIC, VT_NULL);
            priority = add(PROPID_M_PRIORITY, VT_NULL);
            delivery = add(PROPID_M_DELIVERY, VT_NULL);
        }
        MqMessageProps props{count, ids, values, nullptr};
        const uint32_t action = m_bPositioned ? MQ_ACTION_PEEK_NEXT : MQ_ACTION_PEEK_CURRENT;
        MqResult result =
            m_rManager.MQReceiveMessage(m_nQueue, 0, action, &props, nullptr, nullptr, m_nCursor, nullptr);
        if (MqFailed(result)) return result;
        m_bPositioned = true;
        message->nArrival = 0;
        for (int b = 0; b < 4; ++b) {
            message->nArrival |= static_cast<uint64_t>(m_aMessageId[16 + b]) << (8 * b);
        }
        if (m_bWithContent) {
            message->strBody.assign(reinterpret_cast<const char*>(m_vBody.data()), values[bodySize].ulVal);
            message->strLabel.clear();
            for (const MqWChar* p = m_aLabel; *p != 0; ++p) {
                message->strLabel.push_back(*p < 128 ? static_cast<char>(*p) : '?');
            }
            message->nAppSpecific = values[app].ulVal;
            message->nPriority = values[priority].bVal;
            message->nDelivery = values[delivery].bVal;
        }
        return kMqOk;
    }

private:
    CMqQueueManager& m_rManager;
    bool m_bWithContent;
    std::vector<uint8_t> m_vBody;
    uint8_t m_aMessageId[kMqMessageIdBytes] = {};
    MqWChar m_aLabel[kMqMaxLabelChars + 1] = {};
    MqQueueHandle m_nQueue = kMqNullHandle;
    MqCursorHandle m_nCursor = kMqNullHandle;
    bool m_bPositioned = false;
};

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
            m_vGroups.push_back(QueueGroup{path, {i}, 0, false});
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
    QueuePeeker peeker(m_cQueueManager, false);
    MqResult result = peeker.Open(group.strName);
    if (MqFailed(result)) {
        if (result == kMqErrorQueueNotFound && !m_rOptions.m_bCreateQueues) {
            group.bKnownEmpty = true;  // the library will find it missing too
            return true;
        }
        *error = "cannot open queue " + group.strName + ": " + CMqQueueManager::ResultText(result);
        return false;
    }
    QueuePeeker::Message message;
    while (MqSucceeded(result = peeker.Next(&message))) {
        group.nLastArrival = std::max(group.nLastArrival, message.nArrival);
    }
    if (result != kMqErrorIoTimeout) {
        *error = "cannot read queue " + group.strName + ": " + CMqQueueManager::ResultText(result);
        return false;
    }
    return true;
}

bool CQueueChecker::Prepare(std::string* error) {
    for (QueueGroup& group : m_vGroups) {
        if (m_rOptions.m_bCreateQueues) {
            MqResult result = m_cQueueManager.CreateQueue(group.strName);
            if (MqFailed(result)) {
                *error = "cannot create queue " + group.strName + ": " +
                         CMqQueueManager::ResultText(result);
                return false;
            }
        }
        if (m_rOptions.m_bPurgeQueues) {
            MqResult result = m_cQueueManager.PurgeQueue(group.strName);
            if (MqFailed(result) && !(result == kMqErrorQueueNotFound && !m_rOptions.m_bCreateQueues)) {
                *error = "cannot purge queue " + group.strName + ": " +
                         CMqQueueManager::ResultText(result);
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
    std::vector<MqQueueListing> queues;
    if (MqFailed(m_cQueueManager.ListQueues(queues))) return 0;
    uint64_t stored = 0;
    for (const MqQueueListing& queue : queues) {
        if (!queue.outgoing) stored += queue.messageCount;
    }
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
            QueuePeeker peeker(m_cQueueManager, true);
            MqResult result = peeker.Open(group.strName);
            QueuePeeker::Message message;
            std::string payload;
            while (MqSucceeded(result) && MqSucceeded(result = peeker.Next(&message))) {
                if (message.nArrival <= group.nLastArrival) continue;  // from an earlier run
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
                    "cannot read queue " + group.strName + ": " + CMqQueueManager::ResultText(result);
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
