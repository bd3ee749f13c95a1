#pragma once
#include <cstdint>
#include <string>

#include "queuing/CMSMQAsyncReceiveQueue.h"
#include "queuing/MSMQMsgReceived.h"
#include "queuing/MSMQQueueInfo.h"

class CCompleteMSMQInfo;

// The receive queue of one registered queue: its own copy of the description and the logged
// operations that a wrapper forwards to. 16-bit statuses: 0 success, -1 failure.
class CSpecificMSMQAsyncReceiveQueue : public CMSMQAsyncReceiveQueue {
public:
    static constexpr uint32_t kMsgIdForNotification = 1526;

    explicit CSpecificMSMQAsyncReceiveQueue(const MSMQQueueInfo& stQueueInfo);
    ~CSpecificMSMQAsyncReceiveQueue() override;

    int16_t OpenMSMQueue();   // without purge; an open queue counts as success
    int16_t CloseMSMQueue();
    // Removes the next message and hands it to the caller.
    int16_t ReceiveFromQueue(MSMQMsgReceived* pMsgReceived);
    int16_t IssuePacket4NextMessage();
    int16_t GetQFullNamePath(char* szPath);  // szPath: 257 bytes
    int16_t GetQIdentifierStr(std::string& strQKey);
    int16_t GetQConnectionInfo(MSMQQueueInfo& stQueueInfo);

private:
    int16_t InitializeDataMember(const MSMQQueueInfo& stQueueInfo);
    int16_t CleanUp();

    CCompleteMSMQInfo* m_pCompleteMSMQInfo = nullptr;  // owned
};
