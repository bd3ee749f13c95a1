#include "queuing/CQueueForwarder.h"

#include "queuing/CInterface.h"
#include "queuing/CQueueText.h"
#include "queuing/CSpecificMSMQWrapper.h"

CSpecMSMQSendQueue* CQueueForwarder::NewSendQueue(const MSMQQueueInfo& stQueueInfo) {
    // The label buffer handed to the send queue: zero-filled, at most 250 characters.
    char szLabel[251] = {};
    CQueueText::CopyText(szLabel, sizeof(szLabel), CSpecificMSMQWrapper::kDefaultLabel);
    return new CSpecMSMQSendQueue(stQueueInfo, szLabel, CSpecificMSMQWrapper::kDefaultAppSpecific);
}

int16_t CQueueForwarder::SendMsgToQueue(CInterface* pInterface, ErrorInfo& rec,
                                        const QMessage& cMessage) {
    if (pInterface == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "MSMQInterface is null.");
        return -1;
    }
    return ToSend(pInterface, rec, "SendMsgToQ.",
                  [&cMessage](CSpecMSMQSendQueue* pQueue) { return pQueue->SendMsgToQ(cMessage); });
}

int16_t CQueueForwarder::Checked(ErrorInfo& rec, const char* szCallMessage, int16_t nResult) {
    if (nResult == -1) {
        CUtilityManager::Report(rec, -10000, -499, szCallMessage);
        return -1;
    }
    return 0;
}
