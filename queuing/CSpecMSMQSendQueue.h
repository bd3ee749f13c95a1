#pragma once
#include <cstdint>
#include <string>

#include "queuing/CMSMQSendQueue.h"
#include "queuing/MSMQQueueInfo.h"

class CCompleteMSMQInfo;

// The send queue of one registered queue: its own copy of the description and the logged
// operations that the wrapper forwards to.
class CSpecMSMQSendQueue : public CMSMQSendQueue {
public:
    CSpecMSMQSendQueue(const MSMQQueueInfo& stQueueInfo, const char* szDefaultLabel,
                       uint32_t nAppSpecificIdentifier);
    ~CSpecMSMQSendQueue() override;

    // 16-bit statuses: 0 success, -1 failure.
    // Send thread. Checks the open state and writes under the queue lock.
    // A failure's record carries the queue manager's code (status) and text (message).
    int16_t SendMsgToQ(const QMessage& cMessage);
    // The same send, logging nothing (a send thread trying again): nResult is the queue
    // manager's code of a failure, 0 when the queue is not open or refused before any call.
    int16_t TrySendMsgToQ(const QMessage& cMessage, keelway::mq::MqResult& nResult);
    int16_t OpenMSMQueue();   // an open queue counts as success (logged "Queue already open.")
    int16_t CloseMSMQueue();
    int16_t GetQFullNamePath(char* szPath);  // szPath: 257 bytes
    int16_t GetQIdentifierStr(std::string& strQKey);
    int16_t GetQConnectionInfo(MSMQQueueInfo& stQueueInfo);

private:
    int16_t InitializeDataMember(const MSMQQueueInfo& stQueueInfo);
    int16_t CleanUp();

    CCompleteMSMQInfo* m_pCompleteMSMQInfo = nullptr;  // owned
};
