#pragma once
#include <cstdint>
#include <string>

#include "mq/MqTypes.h"
#include "platform/AutoResetEvent.h"
#include "queuing/MSMQMsgReceived.h"
#include "queuing/MSMQQueueInfo.h"
#include "routing/QMessage.h"

class CInterface;

// The registry's handle on one queue: creates the queue object that the open reason asks for
// (2 send queue, 1 receive queue) and forwards every operation to it. No lock of its own.
// 16-bit statuses: 0 success, -1 failure.
class CSpecificMSMQWrapper {
public:
    static constexpr const char* kDefaultLabel = "ZAZ_KEELWAY_LIFELINE";
    static constexpr uint32_t kDefaultAppSpecific = 51;

    // Creates the queue object, does not open it. An undefined open reason leaves none.
    explicit CSpecificMSMQWrapper(const MSMQQueueInfo& stQueueInfo);
    virtual ~CSpecificMSMQWrapper();  // deletes the queue object, closing an open queue
    CSpecificMSMQWrapper(const CSpecificMSMQWrapper&) = delete;
    CSpecificMSMQWrapper& operator=(const CSpecificMSMQWrapper&) = delete;

    // Send thread.
    int16_t SendMsgToQueue(const QMessage& cMessage);
    // Send thread: the same send logging nothing; nResult: the queue manager's code of a failure
    // (0 when none was called). LastSendResult: that code of the last logged or quiet send.
    int16_t TrySendMsgToQueue(const QMessage& cMessage, keelway::mq::MqResult& nResult);
    keelway::mq::MqResult LastSendResult();
    // Any thread: whether this is a send queue that is open now.
    bool IsOpenForSend();
    // Send thread: see CMSMQSendQueue::SettleSends; a queue that is not a send queue has
    // nothing in flight (1, none lost).
    int32_t SettleSends(keelway::platform::AutoResetEvent* pWake, uint64_t& nLost, keelway::mq::MqResult& nFailure);
    // Send thread: the cause line of a failure that its send did not see (a group that could not
    // be committed), once an outage of the queue.
    void ReportSendCause(keelway::mq::MqResult nResult);
    // Send thread: the queue's outage is over.
    void EndSendOutage();
    int16_t OpenMSMQueue();
    int16_t CloseMSMQueue();
    int16_t GetQFullNamePath(char* szPath);  // szPath: 257 bytes
    int16_t GetQIdentifierStr(std::string& strQKey);
    int16_t GetQConnectionInfo(MSMQQueueInfo& stQueueInfo);
    // Removes the next message of a receive queue and hands it to the caller.
    int16_t ReceiveMsgFromQueue(MSMQMsgReceived* pMsgReceived);
    int16_t GetQueueOpenedReason(int32_t& nReason);  // always 0

private:
    int16_t InitializeDataMember(const MSMQQueueInfo& stQueueInfo);
    int16_t CleanUp();

    CInterface* m_pMSMQInterface = nullptr;  // owned; null when the open reason is not defined
    int32_t m_nQueueOpenedReason = 0;
};
