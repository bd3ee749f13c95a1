#pragma once
#include <cstdint>

#include "mq/MqTypes.h"
#include "platform/AutoResetEvent.h"
#include "platform/CriticalSection.h"
#include "queuing/CMSMQInterface.h"
#include "routing/QMessage.h"

// The write side of one queue: opens it for sending, writes each message with its properties,
// closes it. Does not log: failures come back as -1 with the queue manager's text.
class CMSMQSendQueue : public CMSMQInterface {
public:
    CMSMQSendQueue(const char* szDefaultLabel, uint32_t nAppSpecificIdentifier);
    ~CMSMQSendQueue() override;

    // 1 closed, -1 failed. Waits for a send in progress on this queue.
    int32_t CloseQueue() override;
    // szErrorText: at least 256 bytes. 1 opened, -1 failed. Restores the default application
    // value given at construction, so a queue closed and opened again sends again.
    virtual int32_t OpenQueue(const char* szQPath, char* szErrorText);
    // szErrorText: at least 256 bytes. 1 sent, -1 failed (no text when the queue has no
    // application value, as after a close).
    int32_t SendMessage(const QMessage& cMessage, char* szErrorText);
    // The queue manager's result of the last SendMessage: 0 after a success, and after a send
    // refused before any call (no application value).
    keelway::mq::MqResult LastSendResult();
    // Any thread: whether the queue is open now (taken under the queue's lock).
    bool IsOpenNow();
    // Send thread: what became of the messages sent so far, which the queue manager may commit
    // after their sends returned (IQueueManager::SettleSends). 1 when all are settled: nLost of
    // them were given up (always the last ones sent) with nFailure (0 when none was); 0 when
    // some are still on their way (pWake is set once they are). A close settles them first and
    // keeps its count for this call.
    int32_t SettleSends(keelway::platform::AutoResetEvent* pWake, uint64_t& nLost, keelway::mq::MqResult& nFailure);

protected:
    // Guards the handle against a close while a send writes on it (send thread against the
    // host's thread). Taken after the registry's locks, before any logging lock.
    keelway::platform::CriticalSection m_csQueue;
    char m_szDefaultLabel[50] = {};       // at most 49 characters
    uint32_t m_nAppSpecificIdentifier = 0;  // 0 refuses every send
    uint32_t m_nDefaultAppSpecificIdentifier = 0;  // as constructed; back in force after an open
    keelway::mq::MqResult m_nLastSendResult = 0;    // under m_csQueue
    uint64_t m_nLostAtClose = 0;                    // under m_csQueue: settled by a close,
    keelway::mq::MqResult m_nFailureAtClose = 0;    // not yet told to the send thread
};
