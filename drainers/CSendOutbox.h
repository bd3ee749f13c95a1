#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "mq/MqTypes.h"
#include "platform/AutoResetEvent.h"

class CMsg2Process;
class CSpecificMSMQWrapper;

// What one send thread has handed to its queues and does not yet know committed, and what it
// holds to send again: the send thread's one retry policy. Every member runs on that thread.
//
// A message is sent when its group is committed: the outbox keeps each item it sends until the
// queue manager tells it settled (SettleSends, asked once a batch, never once a message). What
// could not be committed comes back in order, ahead of the queue's later items, and an outage
// belongs to its queue: while one queue fails, its items wait in order and the thread's other
// queues go on. A failing queue is tried again 10 ms doubling to 1 s apart; its items are given
// up, with one line that counts them, only once the retry limit has passed since the outage
// began; "Send recovered after N tries." is written once the items tried again are committed.
class CSendOutbox {
public:
    // The milliseconds of a monotonic clock; tests give their own.
    using Clock = uint64_t (*)();

    CSendOutbox(uint32_t nRetryLimitMs, Clock pfnClock);
    ~CSendOutbox();  // deletes what is still kept (the thread released it before, when it could)
    CSendOutbox(const CSendOutbox&) = delete;
    CSendOutbox& operator=(const CSendOutbox&) = delete;

    // Sends the item's message (its payload is the body already) through the wrapper, or keeps
    // it behind the queue's items of an outage. true: the outbox keeps the item (IsKept). false:
    // a failure that cannot clear; the send's own lines are written and the item stays the
    // caller's.
    bool Hand(CSpecificMSMQWrapper& wrapper, CMsg2Process* pItem);
    // Whether Hand kept this item last.
    bool IsKept(const void* pItem) const { return pItem != nullptr && pItem == m_pLastKept; }
    // Settles what was sent, tries failing queues again when their time has come and gives up
    // what is past the limit; the items it keeps no longer go into vRelease. Returns how long
    // the thread may wait before the next call (CDrainer::kNoSettleWait when nothing is kept);
    // pWake is set sooner when sends in flight are settled. bAbandon: everything goes into
    // vRelease at once, untried.
    uint32_t Settle(std::vector<void*>& vRelease, keelway::platform::AutoResetEvent* pWake, bool bAbandon);
    bool KeepsAny() const;

    static bool IsTransient(keelway::mq::MqResult nResult);

private:
    struct Lane;
    Lane& LaneOf(CSpecificMSMQWrapper& wrapper);
    // Asks what became of the lane's sends in flight; false while they are on their way (pWake
    // is set once they are settled). The committed ones go into vRelease, the lost ones back
    // to the front of the waiting ones.
    bool SettleInFlight(Lane& lane, std::vector<void*>& vRelease, keelway::platform::AutoResetEvent* pWake);
    void BeginOrGoOnWithOutage(Lane& lane, keelway::mq::MqResult nFailure, uint64_t nNow);
    // Sends the lane's waiting items in order until one fails.
    void TryAgain(Lane& lane, uint64_t nNow, std::vector<void*>& vRelease);
    // The first nCount waiting items go into vRelease, with one line that counts them.
    void GiveUp(Lane& lane, size_t nCount, keelway::mq::MqResult nFailure, uint64_t nNow,
                std::vector<void*>& vRelease);

    uint32_t m_nRetryLimitMs;
    Clock m_pfnClock;
    std::vector<std::unique_ptr<Lane>> m_vLanes;  // a send thread serves few queues
    const void* m_pLastKept = nullptr;
};
