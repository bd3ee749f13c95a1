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
    // A failure is logged "SendMessage."; the first failure of an outage (the queue's sends
    // failing since its last success) adds one line before it with the operation, the queue
    // manager's code in hexadecimal and what it means for a send.
    int16_t SendMsgToQ(const QMessage& cMessage);
    // The same send, logging nothing (a send thread trying again): nResult is the queue
    // manager's code of a failure, 0 when the queue is not open or refused before any call.
    int16_t TrySendMsgToQ(const QMessage& cMessage, keelway::mq::MqResult& nResult);
    int16_t OpenMSMQueue();   // an open queue counts as success (logged "Queue already open.")
    int16_t CloseMSMQueue();
    int16_t GetQFullNamePath(char* szPath);  // szPath: 257 bytes
    int16_t GetQIdentifierStr(std::string& strQKey);
    int16_t GetQConnectionInfo(MSMQQueueInfo& stQueueInfo);

    // Send thread: the cause line of a group of this queue that could not be committed, unless
    // the outage has one already.
    void ReportCommitCause(keelway::mq::MqResult nResult);
    // Send thread: the outage is over (what was tried again is committed); the next failure
    // gets a cause line again.
    void EndOutage();
    // The error code of the cause line.
    static constexpr int32_t kSendCause = -9941;
    // What a queue manager result means for a send.
    static std::string SendCauseText(keelway::mq::MqResult nResult);

private:
    // Under m_csQueue: the cause line of the current outage, unless it was written already.
    void ReportCauseOnce(const char* szOperation, keelway::mq::MqResult nResult);
    int16_t InitializeDataMember(const MSMQQueueInfo& stQueueInfo);
    int16_t CleanUp();

    CCompleteMSMQInfo* m_pCompleteMSMQInfo = nullptr;  // owned
    bool m_bCauseReported = false;  // under m_csQueue: the outage's cause line is written
};
