#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mq/MqTypes.h"
#include "tools/keelway-host/CHostQueueStore.h"

namespace keelway::host {

// Walks one queue with a cursor, peeking every message in order and leaving it in place.
class CQueuePeeker {
public:
    struct Message {
        uint64_t nArrival = 0;  // the queue's arrival sequence (message identifier bytes 16..19)
        std::string strBody;
        std::string strLabel;
        uint32_t nAppSpecific = 0;
        uint8_t nPriority = 0;
        uint8_t nDelivery = 0;
    };

    // withContent false: only the arrival sequence is read.
    CQueuePeeker(CHostQueueStore& store, bool withContent);
    ~CQueuePeeker();
    CQueuePeeker(const CQueuePeeker&) = delete;
    CQueuePeeker& operator=(const CQueuePeeker&) = delete;

    keelway::mq::MqResult Open(const std::string& name);
    // kMqOk with *message filled, kMqErrorIoTimeout after the last message, or another failure.
    keelway::mq::MqResult Next(Message* message);

private:
    CHostQueueStore& m_rStore;
    bool m_bWithContent;
    std::vector<uint8_t> m_vBody;  // as large as a body can be
    uint8_t m_aMessageId[keelway::mq::kMqMessageIdBytes] = {};
    keelway::mq::MqWChar m_aLabel[keelway::mq::kMqMaxLabelChars + 1] = {};
    keelway::mq::MqQueueHandle m_nQueue = keelway::mq::kMqNullHandle;
    keelway::mq::MqCursorHandle m_nCursor = keelway::mq::kMqNullHandle;
    bool m_bPositioned = false;
};

}  // namespace keelway::host
