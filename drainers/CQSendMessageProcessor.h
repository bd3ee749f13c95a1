#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drainers/CMTProcessor.h"
#include "drainers/CSendOutbox.h"
#include "logging/StatusInfo.h"
#include "platform/CriticalSection.h"
#include "platform/ThreadAnnotations.h"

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
    // The item and its payload bytes, which the host's next message to the instance overwrites.
    void WarmSpare(void* pMsg2Process) override;

    // How long a send thread goes on trying a queue whose sends fail for a cause that can clear
    // (a full disk, an unavailable store, a lock held elsewhere past its time-out), measured from
    // the first failure of the queue's outage: kRetryLimitVariable (milliseconds) or 60 s.
    static constexpr uint32_t kDefaultRetryLimitMs = 60000;
    static constexpr const char* kRetryLimitVariable = "KEELWAY_SEND_RETRY_LIMIT_MS";
    static bool IsTransient(int32_t nQueueManagerResult);

    // Send thread. Replaces the message's payload with its compressed form, then writes it.
    // On a send thread, for the item in processing, the thread's outbox keeps the item until
    // its commit is known and tries it again while its queue's outage lasts (CSendOutbox).
    int16_t SendMessageToSpecificQ(const char* szQKey, QMessage& cMessage);
    int16_t GetQueueInfoFromQKey(const std::string& strQKey, CSpecificMSMQWrapper*& pWrapper);

    // Drainer threads: the items their outboxes keep.
    bool IsKeptAfterProcessing(void* pMessage) override;
    uint32_t SettleKept(std::vector<void*>& vRelease, keelway::platform::AutoResetEvent* pWake, bool bAbandon) override;
    bool KeepsAny() override;

    // Tests: the clock of the outboxes made from now on (null: the monotonic clock).
    static void SetClockForTests(uint64_t (*pfnClock)());

private:
    // The calling thread's outbox, made on its first use.
    CSendOutbox& Outbox();

    const uint64_t m_nId;  // tells this processor's outboxes from those of an earlier one
    keelway::platform::CriticalSection m_csOutboxes;
    std::vector<std::unique_ptr<CSendOutbox>> m_vOutboxes GUARDED_BY(m_csOutboxes);
};
