#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "mq/MqStoredMessage.h"
#include "mq/MqTypes.h"
#include "platform/AutoResetEvent.h"
#include "platform/ConditionVariable.h"
#include "platform/CriticalSection.h"
#include "platform/Thread.h"
#include "platform/ThreadAnnotations.h"

namespace keelway::mq {

// Group commit: the one place that groups sends into transactions.
//
// A send hands its message to the group being formed, and the committer's writer thread
// commits every message waiting, in one call of the commit, as soon as its previous commit has
// ended (a lone message is committed at once, never after a timer). The writer queue is
// LevelDB's: every message gets a ticket, the writer settles tickets in order, and the waiters
// wake with the result of the group that held their ticket.
//  - Express: Insert returns once the message is in the forming group (kMqOk), before it is
//    committed. With a sender, what became of it is told by Settled, and a failure by the
//    sender's next Insert too.
//  - Recoverable: Insert returns once its group is committed (the group is committed durable);
//    recoverable senders that wait together share that one commit. It returns the group's
//    failure when the group was given up.
//  - Order: messages are committed in the order they were handed in, so arrival numbers stay
//    unique and increasing per queue and follow each sender's order.
//  - Failures: a group whose commit fails is given up at once: the committer keeps no clock and
//    tries nothing again, since only the sender knows what it still holds and how long it may
//    wait. Every sender with an express message in it loses, with it, each express message it
//    handed in after (they are given up when the writer reaches them, never committed), so what
//    is committed of a sender's messages is always the first ones it handed in; its next Insert
//    returns the failure once and stores nothing. A commit that finds the queue deleted
//    (kMqErrorQueueDeleted) gives up its group, and every later Insert is refused with it.
//  - Memory: the forming group holds at most groupBytes of messages; a send beyond that waits
//    until the writer has taken the group (it never fails for this).
//  - Flush waits until every message handed in before it is settled. Stop commits what waits
//    first.
//
// Locks: m_cs guards the committer's state and is never held while the commit or the committed
// call runs, so they may take whatever locks their owner has. m_cs is never entered twice (the
// waits on it need it held once).
class CMqGroupCommitter {
public:
    // Commits the whole group as one transaction, all of it or none, durably (on disk when it
    // returns) when durable: kMqOk, or the failure; kMqErrorQueueDeleted when the queue is gone.
    // May set the messages' arrival. Writer thread, without the committer's lock.
    using Commit = std::function<MqResult(std::vector<MqStoredMessage>& group, bool durable)>;
    // Told after a group was committed and its tickets settled. Writer thread, without the lock.
    using Committed = std::function<void()>;

    // The account of one sender (a send handle) with the committer: its express messages handed
    // in, and what became of them. Owned by the sender; every field is guarded by the
    // committer's lock. REQUIRES: it outlives its messages' settling (Settled with wait does
    // that).
    struct Sender {
        uint64_t handedIn = 0;     // express messages accepted, numbered 1, 2, ...
        uint64_t dropThrough = 0;  // those up to this number not committed yet are given up
        uint64_t lastTicket = 0;   // ticket of its last message handed in
        uint64_t lost = 0;         // given up since the last Settled,
        MqResult lostFailure = kMqOk;  // with the failure of the last of them
        MqResult unreported = kMqOk;  // the failure of those, until a send or Settled reports it
        platform::AutoResetEvent* wake = nullptr;  // set once all it handed in is settled
    };

    // groupBytes: the bytes of messages (bodies, labels, destinations and their records) that
    // the group being formed holds before senders wait. The writer is started by the first Insert.
    CMqGroupCommitter(Commit commit, Committed committed, size_t groupBytes);
    ~CMqGroupCommitter();  // Stop
    CMqGroupCommitter(const CMqGroupCommitter&) = delete;
    CMqGroupCommitter& operator=(const CMqGroupCommitter&) = delete;

    // Hands a message in (see above). The message is moved from. sender may be null (nothing
    // counted). kMqErrorGeneric when the writer cannot be started (nothing handed in). Any
    // thread but the writer's.
    MqResult Insert(MqStoredMessage&& message, Sender* sender = nullptr) EXCLUDES(m_cs);
    // Waits until every message handed in before the call is committed or given up. Returns
    // kMqOk or the failure of the group that held the last of them. Any thread but the writer's.
    MqResult Flush() EXCLUDES(m_cs);
    // What became of the sender's express messages. When all it handed in are settled: *lost
    // gets how many were given up since the last call (always the last ones it handed in before
    // a failure), and the result is kMqOk when none was, else their failure (the next Insert
    // does not return it again). Otherwise, with wait the call waits for that; without,
    // it returns kMqInfoOperationPending at once and wake (when given) is set once they are.
    MqResult Settled(Sender* sender, uint64_t* lost, bool wait, platform::AutoResetEvent* wake = nullptr)
        EXCLUDES(m_cs);
    // Messages handed in and not yet settled.
    uint64_t Waiting() EXCLUDES(m_cs);
    // Returns once the writer has committed what was handed in and ended. REQUIRES: no Insert
    // after it.
    void Stop() EXCLUDES(m_cs);

private:
    // The group being formed: what was handed in since the writer took the last group.
    struct Group {
        std::vector<MqStoredMessage> messages;
        // Per message: its sender (null for none) and its number with the sender.
        std::vector<std::pair<Sender*, uint64_t>> senders;
        size_t bytes = 0;
        bool durable = false;  // a recoverable message is in it
        uint64_t last = 0;     // ticket of its last message
    };
    // What the failed commits leave for later calls to report.
    struct Failure {
        uint64_t first = 0;       // the tickets of the last group given up,
        uint64_t last = 0;
        MqResult result = kMqOk;  // and its failure
        MqResult gone = kMqOk;    // kMqErrorQueueDeleted once a commit found the queue deleted
        void Record(uint64_t firstTicket, uint64_t lastTicket, MqResult failure);
        // The failure of the ticket's group when it was the last one given up, else kMqOk.
        MqResult Of(uint64_t ticket) const;
    };
    // One caller waiting for a ticket, on its own stack; the writer settles it under m_cs.
    struct TicketWaiter {
        explicit TicketWaiter(uint64_t waitedTicket) : ticket(waitedTicket) {}
        uint64_t ticket;
        bool settled = false;
        MqResult result = kMqOk;
        platform::ConditionVariable woken;  // woken under m_cs, so it outlives the wake
    };

    static int WriterMain(void* committer);
    void WriterLoop() EXCLUDES(m_cs);
    // Waits until the writer settled the waiter's ticket; returns the result of its group.
    MqResult AwaitLocked(TicketWaiter* waiter) REQUIRES(m_cs);
    // Marks the tickets up to last as settled with result and wakes their waiters.
    void SettleLocked(uint64_t last, MqResult result) REQUIRES(m_cs);
    // Takes out of the group the messages of senders that lost an earlier one (into dropped,
    // counted lost).
    void DropLostSendersLocked(Group& group, std::vector<Sender*>& dropped) REQUIRES(m_cs);
    // After SettleLocked: accounts a settled group to its senders and wakes those now settled.
    void AccountLocked(const Group& group, const std::vector<Sender*>& dropped, MqResult result) REQUIRES(m_cs);
    void WakeIfSettledLocked(Sender* sender) REQUIRES(m_cs);

    const Commit m_commit;
    const Committed m_committed;
    const size_t m_nGroupBytes;

    platform::CriticalSection m_cs;
    Group m_forming GUARDED_BY(m_cs);
    uint64_t m_nHandedIn GUARDED_BY(m_cs) = 0;  // ticket of the last message handed in
    uint64_t m_nSettled GUARDED_BY(m_cs) = 0;   // ticket of the last message committed or given up
    std::vector<TicketWaiter*> m_ticketWaiters GUARDED_BY(m_cs);
    Failure m_failure GUARDED_BY(m_cs);
    bool m_bStopping GUARDED_BY(m_cs) = false;
    std::unique_ptr<platform::Thread> m_pWriter GUARDED_BY(m_cs);  // started by the first Insert
    platform::ConditionVariable m_work;   // with m_cs: the forming group stopped being empty, or a stop
    platform::ConditionVariable m_taken;  // with m_cs: the writer took the forming group
};

}  // namespace keelway::mq
