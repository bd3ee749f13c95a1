#include "queuing/MQMsgPropEx.h"

namespace mq = keelway::mq;

MQMsgPropEx::MQMsgPropEx(uint32_t nAppSpecific, CMSMQAsyncReceiveQueue* pQueue, uint32_t nBodySize)
    : mq::MqMessageProps{0, nullptr, nullptr, nullptr},
      m_aBody(nBodySize),
      m_nBodySize(nBodySize),
      m_nAppSpecific(nAppSpecific),
      pcMSMQAsyncReceiveQueue(pQueue) {
    aPropID = m_aPropIdBuffer;
    aPropVar = m_aPropVarBuffer;
    aStatus = m_aStatusBuffer;
}

void MQMsgPropEx::FillReceiveProperties() {
    uint32_t n = 0;
    auto put = [this, &n](mq::MqPropId id, mq::MqVarType vt) -> mq::MqPropVariant& {
        m_aPropIdBuffer[n] = id;
        m_aPropVarBuffer[n] = mq::MqPropVariant{};
        m_aPropVarBuffer[n].vt = vt;
        m_aStatusBuffer[n] = 0;
        return m_aPropVarBuffer[n++];
    };
    put(mq::PROPID_M_BODY_SIZE, mq::VT_UI4).ulVal = m_nBodySize;
    mq::MqPropVariant& body = put(mq::PROPID_M_BODY, mq::VT_VECTOR | mq::VT_UI1);
    body.caub.count = m_nBodySize;
    body.caub.data = m_aBody.data();
    put(mq::PROPID_M_LABEL_LEN, mq::VT_UI4).ulVal = m_nLabelLength;
    put(mq::PROPID_M_LABEL, mq::VT_LPWSTR).pwszVal = m_aLabel;
    put(mq::PROPID_M_RESP_QUEUE_LEN, mq::VT_UI4).ulVal = m_nRespQueueLength;
    put(mq::PROPID_M_RESP_QUEUE, mq::VT_LPWSTR).pwszVal = m_aRespQueue;
    put(mq::PROPID_M_APPSPECIFIC, mq::VT_UI4).ulVal = m_nAppSpecific;
    put(mq::PROPID_M_PRIORITY, mq::VT_UI1).bVal = 0;
    mq::MqPropVariant& id = put(mq::PROPID_M_MSGID, mq::VT_VECTOR | mq::VT_UI1);
    id.caub.count = m_nMsgIdSize;
    id.caub.data = m_aMsgId;
    cProp = n;
}

uint32_t MQMsgPropEx::GetReceivedBodySize() const {
    const uint32_t n = GetReportedBodySize();
    return n < m_nBodySize ? n : m_nBodySize;
}

uint32_t MQMsgPropEx::GetReportedBodySize() const { return m_aPropVarBuffer[0].ulVal; }

uint8_t MQMsgPropEx::GetReceivedPriority() const { return m_aPropVarBuffer[7].bVal; }

uint32_t MQMsgPropEx::GetReceivedAppSpecific() const { return m_aPropVarBuffer[6].ulVal; }

uint32_t MQMsgPropEx::GetReceivedMsgSequence() const {
    // The identifier's last four bytes, least significant first.
    return static_cast<uint32_t>(m_aMsgId[16]) | static_cast<uint32_t>(m_aMsgId[17]) << 8 |
           static_cast<uint32_t>(m_aMsgId[18]) << 16 | static_cast<uint32_t>(m_aMsgId[19]) << 24;
}
