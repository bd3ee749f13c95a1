#pragma once
#include <cstdint>
#include <string>

#include "drainers/CMTProcessor.h"
#include "logging/StatusInfo.h"

class CSpecificMSMQWrapper;
struct QMessage;

// The work of the send threads: each store item (CMsg2Process) is compressed with the
// calling thread's compressor and written to the queue of its key, then deleted.
class CQSendMessageProcessor : public CMTProcessor {
public:
    CQSendMessageProcessor();
    ~CQSendMessageProcessor() override;

    // Send thread. pMsg2Process: a CMsg2Process.
    StatusInfo DoSpecificProcessing(void* pMsg2Process) override;
    // Send thread. pMsg2Delete: a CMsg2Process; deleted when its code is the send code.
    StatusInfo DeleteSpecificMessage(void* pMsg2Delete) override;

    // Send thread. Replaces the message's payload with its compressed form, then writes it.
    int16_t SendMessageToSpecificQ(const char* szQKey, QMessage& cMessage);
    int16_t GetQueueInfoFromQKey(const std::string& strQKey, CSpecificMSMQWrapper*& pWrapper);
};
