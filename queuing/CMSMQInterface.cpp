#include "queuing/CMSMQInterface.h"

#include "mq/IQueueManager.h"
#include "queuing/CMSMQErrorTexts.h"

using keelway::mq::IQueueManager;
using keelway::mq::MqFailed;

CMSMQInterface::CMSMQInterface() = default;

CMSMQInterface::~CMSMQInterface() {
    if (m_hQueue != keelway::mq::kMqNullHandle && IsQueueOpen() == 1) CloseQueueHandle();
}

int32_t CMSMQInterface::CloseQueueHandle() {
    if (m_hQueue == keelway::mq::kMqNullHandle || m_nQueueOpen == 0) return -1;
    if (MqFailed(IQueueManager::Current().MQCloseQueue(m_hQueue))) return -1;
    m_hQueue = keelway::mq::kMqNullHandle;
    m_nQueueOpen = 0;
    return 1;
}

int32_t CMSMQInterface::PathNameToFormatName(const keelway::mq::MqWChar* wszPathName,
                                             keelway::mq::MqWChar* wszFormatName,
                                             uint32_t* nLength) {
    if (wszPathName == nullptr || wszFormatName == nullptr || nLength == nullptr) return -1;
    if (MqFailed(IQueueManager::Current().MQPathNameToFormatName(wszPathName, wszFormatName,
                                                                 nLength))) {
        return -1;
    }
    return 1;
}

int32_t CMSMQInterface::GetMSMQErrorText(int32_t nResult, char* szErrorText) {
    return CMSMQErrorTexts::GetMSMQErrorText(nResult, szErrorText);
}
