#include "support/StoreReader.h"

#include <vector>

#include "mq/CMqText.h"

using namespace keelway::mq;

namespace keelway_test {

MqResult StoreReader::Receive(IQueueManager& mq, MqQueueHandle queue, uint32_t timeoutMs,
                              StoredMessage& out, uint32_t bodyCapacity) {
    constexpr uint32_t kLabelChars = 260;
    std::vector<uint8_t> body(bodyCapacity);
    MqWChar label[kLabelChars] = {};
    MqPropId ids[] = {PROPID_M_BODY_SIZE, PROPID_M_BODY,        PROPID_M_LABEL_LEN,
                      PROPID_M_LABEL,     PROPID_M_APPSPECIFIC, PROPID_M_PRIORITY,
                      PROPID_M_DELIVERY,  PROPID_M_TIME_TO_BE_RECEIVED,
                      PROPID_M_TIME_TO_REACH_QUEUE};
    constexpr uint32_t n = sizeof(ids) / sizeof(ids[0]);
    MqPropVariant vars[n] = {};
    for (uint32_t i = 0; i < n; ++i) vars[i].vt = VT_NULL;
    vars[0].vt = VT_UI4;
    vars[1].vt = VT_VECTOR | VT_UI1;
    vars[1].caub.count = bodyCapacity;
    vars[1].caub.data = body.data();
    vars[2].vt = VT_UI4;
    vars[2].ulVal = kLabelChars;
    vars[3].vt = VT_LPWSTR;
    vars[3].pwszVal = label;
    MqResult status[n] = {};
    MqMessageProps props{n, ids, vars, status};
    MqResult result = mq.MQReceiveMessage(queue, timeoutMs, MQ_ACTION_RECEIVE, &props, nullptr,
                                          nullptr, kMqNullHandle, nullptr);
    if (MqFailed(result)) return result;
    out.strBody.assign(reinterpret_cast<const char*>(body.data()), vars[0].ulVal);
    out.strLabel = CMqText::ToUtf8(label, vars[2].ulVal > 0 ? vars[2].ulVal - 1 : 0);
    out.nAppSpecific = vars[4].ulVal;
    out.nPriority = vars[5].bVal;
    out.nDelivery = vars[6].bVal;
    out.nTimeToBeReceived = vars[7].ulVal;
    out.nTimeToReachQueue = vars[8].ulVal;
    return result;
}

}  // namespace keelway_test
