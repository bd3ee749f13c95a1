/*
 * Collects messages from many threads into one forming group, which a single writer thread commits
 * as a unit, so that messages arriving during a commit share the next one. Each message accepted
 * gets the next ticket, and tickets settle in order, a whole group at a time. A recoverable
 * message blocks Insert until its ticket settles; others return at once, and their loss is noted
 * in the Sender for a later Insert or Settled. Groups, tickets, waiters and Sender fields are
 * shared under m_cs, which the writer does not hold while it commits.
 */
#include "mq/store/CMqGroupCommitter.h"

#include <algorithm>

#include "platform/ScopedLock.h"

namespace keelway::mq {

namespace {

// Counts the struct as well, so that messages with empty strings also fill a group.
size_t MessageBytes(const MqStoredMessage& message) {
    return sizeof(MqStoredMessage) + message.body.size() + message.label.size() + message.destination.size();
}

}  // namespace

// Only the latest failed range is kept, but a deleted queue stays in gone and makes every later
// Insert fail.
void CMqGroupCommitter::Failure::Record(uint64_t firstTicket, uint64_t lastTicket, MqResult failure) {
    first = firstTicket;
    last = lastTicket;
    result = failure;
    if (failure == kMqErrorQueueDeleted) gone = failure;
}

MqResult CMqGroupCommitter::Failure::Of(uint64_t ticket) const {
    return ticket != 0 && ticket >= first && ticket <= last ? result : kMqOk;
}

CMqGroupCommitter::CMqGroupCommitter(Commit commit, Committed committed, size_t groupBytes)
    : m_commit(std::move(commit)), m_committed(std::move(committed)), m_nGroupBytes(groupBytes) {}

CMqGroupCommitter::~CMqGroupCommitter() { Stop(); }

void CMqGroupCommitter::Stop() {
    std::unique_ptr<platform::Thread> writer;
    {
        platform::ScopedLock lock(m_cs);
        m_bStopping = true;
        m_work.WakeOne();
        // A second Stop, such as the destructor's, finds no thread to join. The writer leaves only
        // once the forming group is empty, so waiting messages are still committed.
        writer = std::move(m_pWriter);
    }
    // Joined without the lock: the writer takes it to settle its last group.
    if (writer) writer->Join();
}

MqResult CMqGroupCommitter::Insert(MqStoredMessage&& message, Sender* sender) {
    const bool durable = message.delivery == MQMSG_DELIVERY_RECOVERABLE;
    // Taken before the message is moved into the group.
    const size_t bytes = MessageBytes(message);
    platform::ScopedLock lock(m_cs);
    for (;;) {
        if (sender != nullptr && MqFailed(sender->unreported)) {
            // Its earlier messages were given up: this one is not stored, so that what is
            // committed of the sender's messages stays the first ones it sent.
            MqResult lost = sender->unreported;
            sender->unreported = kMqOk;
            return lost;
        }
        if (MqFailed(m_failure.gone)) return m_failure.gone;
        // The limit is checked before adding: with a limit of 1000, a group at 900 still takes 500
        // bytes and ends at 1400. An empty group takes a message of any size.
        if (m_forming.bytes < m_nGroupBytes || m_forming.messages.empty()) break;
        // Full: wait until the writer takes the group, and look at everything again.
        m_taken.Wait(m_cs);
    }
    if (!m_pWriter) {
        m_pWriter = platform::Thread::Start(&CMqGroupCommitter::WriterMain, this, platform::Thread::kPriorityNormal);
        if (!m_pWriter) return kMqErrorGeneric;
    }
    // The writer sleeps only while the group is empty, so just the first message has to wake it.
    if (m_forming.messages.empty()) m_work.WakeOne();
    m_forming.messages.push_back(std::move(message));
    m_forming.bytes += bytes;
    m_forming.durable = m_forming.durable || durable;
    const uint64_t ticket = ++m_nHandedIn;
    m_forming.last = ticket;
    // The entry runs parallel to messages. A recoverable message gets a null sender because its
    // caller receives the result directly, so it is never dropped for earlier losses.
    if (sender != nullptr && !durable) {
        m_forming.senders.emplace_back(sender, ++sender->handedIn);
        sender->lastTicket = ticket;
    } else {
        m_forming.senders.emplace_back(nullptr, 0);
    }
    if (!durable) return kMqOk;
    TicketWaiter waiter(ticket);
    m_ticketWaiters.push_back(&waiter);
    return AwaitLocked(&waiter);
}

MqResult CMqGroupCommitter::Settled(Sender* sender, uint64_t* lost, bool wait, platform::AutoResetEvent* wake) {
    platform::ScopedLock lock(m_cs);
    if (m_nSettled < sender->lastTicket) {
        // Set once by the writer when the sender's last ticket settles, then forgotten. The Sender
        // must live until then, since groups hold plain pointers to it.
        sender->wake = wake;
        if (!wait) return kMqInfoOperationPending;
        TicketWaiter waiter(sender->lastTicket);
        m_ticketWaiters.push_back(&waiter);
        AwaitLocked(&waiter);
    }
    if (lost != nullptr) *lost = sender->lost;
    // A failure that a send has reported already is still the result while messages were lost.
    const MqResult result = sender->lost > 0 ? sender->lostFailure : kMqOk;
    sender->lost = 0;
    sender->lostFailure = kMqOk;
    sender->unreported = kMqOk;
    return result;
}

MqResult CMqGroupCommitter::Flush() {
    platform::ScopedLock lock(m_cs);
    // With nothing pending, this reports the outcome of the newest ticket's group; an earlier
    // failed group no longer shows.
    if (m_nSettled >= m_nHandedIn) return m_failure.Of(m_nHandedIn);
    TicketWaiter waiter(m_nHandedIn);
    m_ticketWaiters.push_back(&waiter);
    return AwaitLocked(&waiter);
}

uint64_t CMqGroupCommitter::Waiting() {
    platform::ScopedLock lock(m_cs);
    return m_nHandedIn - m_nSettled;
}

MqResult CMqGroupCommitter::AwaitLocked(TicketWaiter* waiter) {
    while (!waiter->settled) waiter->woken.Wait(m_cs);
    return waiter->result;
}

void CMqGroupCommitter::SettleLocked(uint64_t last, MqResult result) {
    m_nSettled = last;
    // Waiters with later tickets move to the front and stay; the rest belong to the group just
    // settled and share its result.
    auto settled = std::stable_partition(m_ticketWaiters.begin(), m_ticketWaiters.end(),
                                         [last](const TicketWaiter* waiter) { return waiter->ticket > last; });
    for (auto it = settled; it != m_ticketWaiters.end(); ++it) {
        (*it)->result = result;
        (*it)->settled = true;
        // Under the lock: the waiter cannot see settled, return and take its variable away
        // before this wake is done.
        (*it)->woken.WakeOne();
    }
    m_ticketWaiters.erase(settled, m_ticketWaiters.end());
}

int CMqGroupCommitter::WriterMain(void* committer) {
    static_cast<CMqGroupCommitter*>(committer)->WriterLoop();
    return 0;
}

void CMqGroupCommitter::WriterLoop() {
    Group group;
    std::vector<Sender*> dropped;
    for (;;) {
        {
            platform::ScopedLock lock(m_cs);
            while (m_forming.messages.empty() && !m_bStopping) m_work.Wait(m_cs);
            if (m_forming.messages.empty()) return;  // stopping, and nothing waits
            // Leaves the emptied group from the last round to be filled while this one is
            // committed.
            std::swap(group, m_forming);
            DropLostSendersLocked(group, dropped);
            m_taken.WakeAll();
        }
        const size_t handedIn = group.senders.size() + dropped.size();
        const MqResult result = group.messages.empty() ? kMqOk : m_commit(group.messages, group.durable);
        {
            platform::ScopedLock lock(m_cs);
            // Dropped messages hold tickets too: with last 12, three kept and two dropped, the
            // range is 12 - 5 + 1 = 8 to 12.
            if (MqFailed(result)) m_failure.Record(group.last - handedIn + 1, group.last, result);
            // Settling comes first because AccountLocked compares m_nSettled with each sender's
            // last ticket.
            SettleLocked(group.last, result);
            AccountLocked(group, dropped, result);
        }
        group.messages.clear();
        group.senders.clear();
        group.bytes = 0;
        group.durable = false;
        dropped.clear();
        if (MqSucceeded(result) && m_committed) m_committed();
    }
}

void CMqGroupCommitter::DropLostSendersLocked(Group& group, std::vector<Sender*>& dropped) {
    size_t kept = 0;
    for (size_t i = 0; i < group.messages.size(); ++i) {
        Sender* sender = group.senders[i].first;
        // If a sender's messages 1 to 3 fail while 4 and 5 are forming, dropThrough becomes 5 and
        // both are dropped here; number 6 is kept.
        if (sender != nullptr && group.senders[i].second <= sender->dropThrough) {
            ++sender->lost;  // its ticket settles with the group
            dropped.push_back(sender);
            continue;
        }
        if (kept != i) {
            group.messages[kept] = std::move(group.messages[i]);
            group.senders[kept] = group.senders[i];
        }
        ++kept;
    }
    group.messages.resize(kept);
    group.senders.resize(kept);
}

void CMqGroupCommitter::AccountLocked(const Group& group, const std::vector<Sender*>& dropped, MqResult result) {
    if (MqFailed(result)) {
        for (const auto& entry : group.senders) {
            Sender* sender = entry.first;
            if (sender == nullptr) continue;
            // This one is lost, and so is every later one the sender handed in.
            ++sender->lost;
            sender->lostFailure = result;
            sender->dropThrough = sender->handedIn;
            sender->unreported = result;
        }
    }
    for (const auto& entry : group.senders) WakeIfSettledLocked(entry.first);
    for (Sender* sender : dropped) WakeIfSettledLocked(sender);
}

void CMqGroupCommitter::WakeIfSettledLocked(Sender* sender) {
    // A sender with messages in a later group is not woken yet.
    if (sender != nullptr && sender->wake != nullptr && m_nSettled >= sender->lastTicket) {
        sender->wake->Set();
        sender->wake = nullptr;
    }
}

}  // namespace keelway::mq
