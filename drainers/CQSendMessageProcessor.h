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
    // A send item whose payload bytes are few enough to keep.
    bool IsReusableMessage(void* pMsg2Process) override;

    // How long a send thread goes on trying a send that failed for a cause that can clear (a
    // full disk, an unavailable store, a lock held elsewhere past its time-out), measured from
    // the first failure of the outage: kRetryLimitVariable (milliseconds) or 60 s.
    static constexpr uint32_t kDefaultRetryLimitMs = 60000;
    static constexpr const char* kRetryLimitVariable = "KEELWAY_SEND_RETRY_LIMIT_MS";
    static constexpr uint32_t kFirstRetryPauseMs = 10;
    static constexpr uint32_t kLongestRetryPauseMs = 1000;
    // The record of a send that worked again after failed tries (severity informational).
    static constexpr int32_t kSendRecovered = -9940;
    static bool IsTransient(int32_t nQueueManagerResult);

    // Send thread. Replaces the message's payload with its compressed form, then writes it;
    // a write that fails for a cause that can clear is tried again (see kDefaultRetryLimitMs).
    int16_t SendMessageToSpecificQ(const char* szQKey, QMessage& cMessage);
    int16_t GetQueueInfoFromQKey(const std::string& strQKey, CSpecificMSMQWrapper*& pWrapper);

private:
    // Send thread, after a logged send of cMessage failed: tries again with a pause of 10 ms
    // doubling to 1 s while the cause can clear and the outage is younger than the limit, and
    // keeps the thread (and so its instances' order) meanwhile. true when the message was
    // written at last (one record says so).
    bool RetryWhileTransient(CSpecificMSMQWrapper& wrapper, const QMessage& cMessage);
    // Send thread, after a send was given up: why, for the item's statistics.
    static void NoteSendFailure(CSpecificMSMQWrapper& wrapper);
};
