#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mq/MqTypes.h"
#include "tools/keelway-host/CHostQueueStore.h"
#include "tools/keelway-host/CQueueReader.h"

namespace keelway::host {

// Walks one queue with a cursor, peeking every message in order and leaving it in place.
class CQueuePeeker : public CQueueReader {
public:
    // withContent false: only the arrival sequence is read.
    CQueuePeeker(CHostQueueStore& store, bool withContent);
    ~CQueuePeeker() override;
    CQueuePeeker(const CQueuePeeker&) = delete;
    CQueuePeeker& operator=(const CQueuePeeker&) = delete;

    // The arrival sequence is the message identifier's bytes 16..19.
    keelway::mq::MqResult Open(const std::string& name) override;
    keelway::mq::MqResult Next(Message* message) override;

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
