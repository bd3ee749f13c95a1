#include "tools/keelway-host/CQueuePeeker.h"

namespace keelway::host {

using namespace keelway::mq;

CQueuePeeker::CQueuePeeker(CHostQueueStore& store, bool withContent)
    : m_rStore(store), m_bWithContent(withContent), m_vBody(withContent ? kMqMaxBodyBytes : 0) {}

CQueuePeeker::~CQueuePeeker() {
    if (m_nCursor != kMqNullHandle) m_rStore.Manager().MQCloseCursor(m_nCursor);
    if (m_nQueue != kMqNullHandle) m_rStore.Manager().MQCloseQueue(m_nQueue);
}

MqResult CQueuePeeker::Open(const std::string& name) {
    MqResult result = m_rStore.OpenForPeek(name, &m_nQueue);
    if (MqFailed(result)) return result;
    return m_rStore.Manager().MQCreateCursor(m_nQueue, &m_nCursor);
}

MqResult CQueuePeeker::Next(Message* message) {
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
    uint32_t bodySize = 0, app = 0, priority = 0, delivery = 0;
    if (m_bWithContent) {
        const uint32_t body = add(PROPID_M_BODY, VT_VECTOR | VT_UI1);
        values[body].caub.count = static_cast<uint32_t>(m_vBody.size());
        values[body].caub.data = m_vBody.data();
        bodySize = add(PROPID_M_BODY_SIZE, VT_NULL);
        const uint32_t label = add(PROPID_M_LABEL, VT_LPWSTR);
        values[label].pwszVal = m_aLabel;
        const uint32_t labelLen = add(PROPID_M_LABEL_LEN, VT_UI4);
        values[labelLen].ulVal = sizeof(m_aLabel) / sizeof(m_aLabel[0]);
        app = add(PROPID_M_APPSPECIFIC, VT_NULL);
        priority = add(PROPID_M_PRIORITY, VT_NULL);
        delivery = add(PROPID_M_DELIVERY, VT_NULL);
    }
    MqMessageProps props{count, ids, values, nullptr};
    const uint32_t action = m_bPositioned ? MQ_ACTION_PEEK_NEXT : MQ_ACTION_PEEK_CURRENT;
    MqResult result = m_rStore.Manager().MQReceiveMessage(m_nQueue, 0, action, &props, nullptr, nullptr, m_nCursor, nullptr);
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

}  // namespace keelway::host
