#include "queuing/CMSMQSendQueue.h"

#include <cstring>

#include "mq/IQueueManager.h"
#include "platform/ScopedLock.h"
#include "queuing/CQueueText.h"

using keelway::platform::ScopedLock;
namespace mq = keelway::mq;

namespace {
constexpr size_t kErrorTextBytes = 256;
constexpr uint32_t kMaxProperties = 13;
constexpr size_t kLabelChars = 50;
}  // namespace

CMSMQSendQueue::CMSMQSendQueue(const char* szDefaultLabel, uint32_t nAppSpecificIdentifier)
    : m_nAppSpecificIdentifier(nAppSpecificIdentifier),
      m_nDefaultAppSpecificIdentifier(nAppSpecificIdentifier) {
    CQueueText::CopyText(m_szDefaultLabel, sizeof(m_szDefaultLabel), szDefaultLabel);
}

CMSMQSendQueue::~CMSMQSendQueue() {
    ScopedLock lock(m_csQueue);
    CloseQueueHandle();
}

int32_t CMSMQSendQueue::OpenQueue(const char* szQPath, char* szErrorText) {
    if (szQPath == nullptr || szErrorText == nullptr) return -1;
    ScopedLock lock(m_csQueue);
    std::memset(szErrorText, 0, kErrorTextBytes);
    mq::MqWChar wszFormatName[kFormatNameChars + 1] = {};
    if (FormatNameOf(szQPath, wszFormatName, szErrorText) == -1) return -1;
    const mq::MqResult nResult = mq::IQueueManager::Current().MQOpenQueue(
        wszFormatName, mq::MQ_SEND_ACCESS, mq::MQ_DENY_NONE, &m_hQueue);
    if (mq::MqFailed(nResult)) {
        GetMSMQErrorText(nResult, szErrorText);
        return -1;
    }
    m_nQueueOpen = 1;
    // A close clears the application value; a queue opened again sends again with its own.
    m_nAppSpecificIdentifier = m_nDefaultAppSpecificIdentifier;
    return 1;
}

int32_t CMSMQSendQueue::CloseQueue() {
    ScopedLock lock(m_csQueue);
    m_nAppSpecificIdentifier = 0;
    if (IsQueueOpen() == 1) {
        // The sends in flight are settled with the handle still open, so that what became of
        // them is the send thread's to hear, not a failure of the close.
        uint64_t nLost = 0;
        const mq::MqResult nResult = mq::IQueueManager::Current().SettleSends(m_hQueue, true, nullptr, &nLost);
        if (nLost > 0) {
            m_nLostAtClose += nLost;
            m_nFailureAtClose = nResult;
        }
    }
    return CloseQueueHandle();
}

int32_t CMSMQSendQueue::SettleSends(keelway::platform::AutoResetEvent* pWake, uint64_t& nLost,
                                    mq::MqResult& nFailure) {
    ScopedLock lock(m_csQueue);
    nLost = 0;
    nFailure = mq::kMqOk;
    if (IsQueueOpen() == 1) {
        const mq::MqResult nResult = mq::IQueueManager::Current().SettleSends(m_hQueue, false, pWake, &nLost);
        if (nResult == mq::kMqInfoOperationPending) return 0;
        if (nLost > 0) nFailure = mq::MqFailed(nResult) ? nResult : mq::kMqErrorGeneric;
    }
    nLost += m_nLostAtClose;
    if (m_nLostAtClose > 0 && nFailure == mq::kMqOk) nFailure = m_nFailureAtClose;
    m_nLostAtClose = 0;
    m_nFailureAtClose = mq::kMqOk;
    return 1;
}

int32_t CMSMQSendQueue::SendMessage(const QMessage& cMessage, char* szErrorText) {
    if (szErrorText == nullptr) return -1;
    ScopedLock lock(m_csQueue);
    m_nLastSendResult = mq::kMqOk;
    if (m_nAppSpecificIdentifier == 0) return -1;
    std::memset(szErrorText, 0, kErrorTextBytes);

    mq::MqPropId aPropId[kMaxProperties] = {};
    mq::MqPropVariant aPropVar[kMaxProperties] = {};
    mq::MqResult aStatus[kMaxProperties] = {};
    uint32_t n = 0;

    aPropId[n] = mq::PROPID_M_BODY;
    aPropVar[n].vt = mq::VT_VECTOR | mq::VT_UI1;
    aPropVar[n].caub.count = cMessage.m_cPayload.GetLength();
    aPropVar[n].caub.data = const_cast<uint8_t*>(cMessage.m_cPayload.GetData());
    ++n;

    mq::MqWChar wszLabel[kLabelChars] = {};
    CQueueText::NarrowToWide(cMessage.m_szLabel[0] != '\0' ? cMessage.m_szLabel : m_szDefaultLabel,
                             wszLabel, kLabelChars);
    aPropId[n] = mq::PROPID_M_LABEL;
    aPropVar[n].vt = mq::VT_LPWSTR;
    aPropVar[n].pwszVal = wszLabel;
    ++n;

    if (cMessage.m_nAppSpecific != 0 || m_nAppSpecificIdentifier != 0) {
        aPropId[n] = mq::PROPID_M_APPSPECIFIC;
        aPropVar[n].vt = mq::VT_UI4;
        aPropVar[n].ulVal =
            cMessage.m_nAppSpecific != 0 ? cMessage.m_nAppSpecific : m_nAppSpecificIdentifier;
        ++n;
    }

    aPropId[n] = mq::PROPID_M_PRIORITY;
    aPropVar[n].vt = mq::VT_UI1;
    aPropVar[n].bVal = static_cast<uint8_t>(
        cMessage.m_nPriority >= 0 && cMessage.m_nPriority <= 7 ? cMessage.m_nPriority : 3);
    ++n;

    aPropId[n] = mq::PROPID_M_DELIVERY;
    aPropVar[n].vt = mq::VT_UI1;
    aPropVar[n].bVal = cMessage.m_nDelivery == 1 ? mq::MQMSG_DELIVERY_RECOVERABLE
                                                 : mq::MQMSG_DELIVERY_EXPRESS;
    ++n;

    if (cMessage.m_nTimeToBeReceived > 0) {
        aPropId[n] = mq::PROPID_M_TIME_TO_BE_RECEIVED;
        aPropVar[n].vt = mq::VT_UI4;
        aPropVar[n].ulVal = static_cast<uint32_t>(cMessage.m_nTimeToBeReceived);
        ++n;
    }
    if (cMessage.m_nTimeToReachQueue > 0) {
        aPropId[n] = mq::PROPID_M_TIME_TO_REACH_QUEUE;
        aPropVar[n].vt = mq::VT_UI4;
        aPropVar[n].ulVal = static_cast<uint32_t>(cMessage.m_nTimeToReachQueue);
        ++n;
    }

    mq::MqMessageProps stProps{n, aPropId, aPropVar, aStatus};
    const mq::MqResult nResult = mq::IQueueManager::Current().MQSendMessage(m_hQueue, &stProps, nullptr);
    if (mq::MqFailed(nResult)) {
        m_nLastSendResult = nResult;
        GetMSMQErrorText(nResult, szErrorText);
        return -1;
    }
    return 1;
}

bool CMSMQSendQueue::IsOpenNow() {
    ScopedLock lock(m_csQueue);
    return IsQueueOpen() != 0;
}

mq::MqResult CMSMQSendQueue::LastSendResult() {
    ScopedLock lock(m_csQueue);
    return m_nLastSendResult;
}
