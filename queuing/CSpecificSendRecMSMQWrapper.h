#pragma once
#include <cstdint>
#include <string>

#include "queuing/MSMQQueueInfo.h"
#include "routing/QMessage.h"

class CInterface;
class CSpecificMSMQAsyncReceiveQueue;

// A wrapper holding both a send and a receive queue on one description (open reason 3).
// 16-bit statuses: 0 success, -1 failure.
class CSpecificSendRecMSMQWrapper {
public:
    explicit CSpecificSendRecMSMQWrapper(const MSMQQueueInfo& stQueueInfo);
    virtual ~CSpecificSendRecMSMQWrapper();
    CSpecificSendRecMSMQWrapper(const CSpecificSendRecMSMQWrapper&) = delete;
    CSpecificSendRecMSMQWrapper& operator=(const CSpecificSendRecMSMQWrapper&) = delete;

    int16_t SendMsgToQueue(const QMessage& cMessage);
    // The receive queue first, then the send queue; stops at the first failure.
    int16_t OpenMSMQueue();
    int16_t CloseMSMQueue();
    int16_t GetQFullNamePath(char* szPath);  // szPath: 257 bytes
    int16_t GetQIdentifierStr(std::string& strQKey);
    int16_t GetQConnectionInfo(MSMQQueueInfo& stQueueInfo);
    int16_t GetQueueOpenedReason(int32_t& nReason);  // always 0
    // Null (logged) when there is no receive queue.
    CSpecificMSMQAsyncReceiveQueue* GetSpecificMSMQAsyncReceiveQueue();

private:
    int16_t InitializeDataMember(const MSMQQueueInfo& stQueueInfo);
    int16_t CleanUp();

    CInterface* m_pMSMQInterface = nullptr;      // owned: the send queue
    CInterface* m_pAsyncReceiveQueue = nullptr;  // owned: the receive queue
    int32_t m_nQueueOpenedReason = 0;
};
