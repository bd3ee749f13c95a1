#pragma once
#include <cstdint>
#include <vector>

#include "mq/MqTypes.h"

class CMSMQAsyncReceiveQueue;

// The property set of one receive call, with the buffers the queue manager fills. Its base is
// the queue manager's property set, so the record itself is passed to a receive.
struct MQMsgPropEx : keelway::mq::MqMessageProps {
    static constexpr uint32_t kCapacity = 13;
    static constexpr uint32_t kBodySize = 2048;  // the body buffer unless a receive asks for more
    static constexpr uint32_t kLabelLength = 50;
    static constexpr uint32_t kRespQueueLength = 100;
    static constexpr uint32_t kMsgIdSize = 20;

    // nAppSpecific: the initial application value of every fill; pQueue: not owned, may be null;
    // nBodySize: bytes of the body buffer.
    MQMsgPropEx(uint32_t nAppSpecific, CMSMQAsyncReceiveQueue* pQueue, uint32_t nBodySize = kBodySize);
    MQMsgPropEx(const MQMsgPropEx&) = delete;
    MQMsgPropEx& operator=(const MQMsgPropEx&) = delete;

    // Sets the nine receive properties and the count 9.
    void FillReceiveProperties();

    // Values after a receive, read from the filled properties.
    uint32_t GetReceivedBodySize() const;   // capped at the body buffer's size
    // The body size that the queue manager reported, also when the buffer was too small.
    uint32_t GetReportedBodySize() const;
    uint8_t GetReceivedPriority() const;
    uint32_t GetReceivedAppSpecific() const;
    uint32_t GetReceivedMsgSequence() const;  // bytes 16 to 19 of the message identifier

    keelway::mq::MqPropId m_aPropIdBuffer[kCapacity] = {};
    keelway::mq::MqPropVariant m_aPropVarBuffer[kCapacity] = {};
    keelway::mq::MqResult m_aStatusBuffer[kCapacity] = {};
    std::vector<uint8_t> m_aBody;
    keelway::mq::MqWChar m_aLabel[kLabelLength] = {};
    keelway::mq::MqWChar m_aRespQueue[kRespQueueLength] = {};
    uint8_t m_aMsgId[kMsgIdSize] = {};
    uint32_t m_nBodySize = kBodySize;
    uint32_t m_nLabelLength = kLabelLength;
    uint32_t m_nRespQueueLength = kRespQueueLength;
    uint32_t m_nMsgIdSize = kMsgIdSize;
    uint32_t m_nCapacity = kCapacity;
    uint32_t m_nAppSpecific = 0;
    CMSMQAsyncReceiveQueue* pcMSMQAsyncReceiveQueue = nullptr;
};
