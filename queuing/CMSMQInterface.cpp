#include "queuing/CMSMQInterface.h"

#include <cstring>

#include "mq/IQueueManager.h"
#include "queuing/CMSMQErrorTexts.h"
#include "queuing/CQueueText.h"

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

int32_t CMSMQInterface::FormatNameOf(const char* szQPath, keelway::mq::MqWChar* wszFormatName,
                                     char* szErrorText) {
    keelway::mq::MqWChar wszPath[kFormatNameChars + 1] = {};
    CQueueText::NarrowToWide(szQPath, wszPath, kFormatNameChars + 1);
    // A format name is used as it is: the runtime converts path names only, and would read
    // "DIRECT=OS:" as the name of a machine.
    if (CQueueText::Contains(szQPath, "DIRECT=OS:") || CQueueText::Contains(szQPath, "DIRECT=TCP:") ||
        CQueueText::Contains(szQPath, "PRIVATE=") || CQueueText::Contains(szQPath, "PUBLIC=")) {
        std::memcpy(wszFormatName, wszPath, sizeof(wszPath));
        return 1;
    }
    uint32_t nLength = kFormatNameChars;
    if (PathNameToFormatName(wszPath, wszFormatName, &nLength) == -1) {
        // The conversion's own code is not passed on.
        GetMSMQErrorText(-1, szErrorText);
        return -1;
    }
    return 1;
}

int32_t CMSMQInterface::GetMSMQErrorText(int32_t nResult, char* szErrorText) {
    return CMSMQErrorTexts::GetMSMQErrorText(nResult, szErrorText);
}
