#include "mq/remote/CMqForwarder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "mq/remote/CMqAmqpConnection.h"
#include "mq/remote/CMqBrokerMap.h"
#include "mq/remote/CMqBrokerNames.h"
#include "mq/remote/IForwardHost.h"
#include "mq/store/CMqQueueStore.h"
#include "mq/CMqText.h"
#include "mq/remote/IForwardObserver.h"
#include "platform/Clock.h"
#include "platform/FileLock.h"
#include "platform/HostIdentity.h"
#include "platform/MonotonicClock.h"
#include "platform/PrivateFiles.h"
#include "platform/ScopedLock.h"

namespace keelway::mq {

namespace {

// How often an idle forwarder looks for messages that other processes stored, and how often
// one without a broker or without the queue's lock looks again.
constexpr uint32_t kIdlePollMs = 20;
constexpr uint32_t kWaitPollMs = 100;
constexpr uint32_t kConnectTimeoutMs = 2000;
constexpr size_t kTargetsKept = 1024;  // destinations whose broker queue is remembered

// One message published and not yet confirmed.
struct Inflight {
    uint64_t tag = 0;
    int64_t arrival = 0;
    bool recoverable = false;
    bool confirmed = false;
};

// Commits the removal of confirmed messages on a thread of its own, in groups of up to
// CMqForwarder::kRemoveGroup, so that publishing goes on while a group is committed.
// Add, Drain and Idle are called by the forwarder's thread.
class Remover {
public:
    explicit Remover(CMqQueueStore& store) : m_store(store) {}
    ~Remover() { End(); }
    Remover(const Remover&) = delete;
    Remover& operator=(const Remover&) = delete;

    bool Start() {
        m_pThread = platform::Thread::Start(&Remover::ThreadMain, this, platform::Thread::kPriorityNormal);
        return m_pThread != nullptr;
    }
    // A message to remove; a full group is committed at once.
    void Add(int64_t arrival, bool durable) {
        bool full;
        {
            platform::ScopedLock lock(m_cs);
            m_pending.push_back(arrival);
            m_bDurable = m_bDurable || durable;
            ++m_nAdded;
            full = m_pending.size() >= CMqForwarder::kRemoveGroup;
        }
        if (full) m_work.Set();
    }
    // Commits everything added so far; false when a commit failed (what failed stays pending).
    bool Drain() {
        uint64_t target;
        {
            platform::ScopedLock lock(m_cs);
            target = m_nAdded;
            m_bFailed = false;
        }
        m_work.Set();
        for (;;) {
            {
                platform::ScopedLock lock(m_cs);
                if (m_nCommitted >= target) return true;
                if (m_bFailed) return false;
            }
            m_done.Wait(100);
        }
    }
    // Messages added and not yet committed.
    uint64_t Backlog() {
        platform::ScopedLock lock(m_cs);
        return m_nAdded - m_nCommitted;
    }
    bool Idle() { return Backlog() == 0; }
    // Commits what is pending, then ends the thread.
    void End() {
        if (!m_pThread) return;
        m_bStop = true;
        m_work.Set();
        m_pThread->Join();
        m_pThread.reset();
    }

private:
    static int ThreadMain(void* self) {
        static_cast<Remover*>(self)->Main();
        return 0;
    }
    void Main() {
        for (;;) {
            m_work.Wait();
            std::vector<int64_t> group;
            bool durable;
            {
                platform::ScopedLock lock(m_cs);
                group.swap(m_pending);
                durable = m_bDurable;
                m_bDurable = false;
            }
            if (!group.empty()) {
                const bool ok = MqSucceeded(m_store.RemoveArrivals(group, durable));
                platform::ScopedLock lock(m_cs);
                if (ok) {
                    m_nCommitted += group.size();
                } else {
                    m_pending.insert(m_pending.begin(), group.begin(), group.end());
                    m_bDurable = m_bDurable || durable;
                    m_bFailed = true;
                }
            }
            m_done.Set();
            if (m_bStop) {
                platform::ScopedLock lock(m_cs);
                if (m_pending.empty() || m_bFailed) return;
                m_work.Set();  // more came while this group was committed
            }
        }
    }

    CMqQueueStore& m_store;
    std::unique_ptr<platform::Thread> m_pThread;
    platform::AutoResetEvent m_work;  // a full group, a drain or the end
    platform::AutoResetEvent m_done;  // a group was committed (or failed)
    std::atomic<bool> m_bStop{false};
    platform::CriticalSection m_cs;   // guards the members below
    std::vector<int64_t> m_pending;
    bool m_bDurable = false;
    bool m_bFailed = false;
    uint64_t m_nAdded = 0;
    uint64_t m_nCommitted = 0;
};

// A message that can no longer be sent: its time to reach the queue, or to be received, is over.
bool IsLate(const MqStoredMessage& message, int64_t now) {
    return (message.timeToReachQueue >= 0 && now >= message.sentTime + message.timeToReachQueue) ||
           (message.timeToBeReceived >= 0 && now >= message.sentTime + message.timeToBeReceived);
}

}  // namespace

CMqForwarder::CMqForwarder(IForwardHost& host, std::string machine)
    : m_host(host), m_strMachine(std::move(machine)) {}

CMqForwarder::~CMqForwarder() { Stop(0); }

bool CMqForwarder::Start() {
    if (m_pThread) return true;
    m_pThread = platform::Thread::Start(&CMqForwarder::ThreadMain, this, platform::Thread::kPriorityNormal);
    return m_pThread != nullptr;
}

void CMqForwarder::Wake() { m_wake.Set(); }

void CMqForwarder::Stop(uint32_t graceMs) {
    RequestStop(graceMs);
    Join();
}

void CMqForwarder::RequestStop(uint32_t graceMs) {
    if (!m_pThread || m_bStopping) return;
    m_nDeadline = platform::MonotonicClock::Milliseconds() + graceMs;
    m_bStopping = true;
    m_wake.Set();
}

void CMqForwarder::Join() {
    if (!m_pThread) return;
    RequestStop(0);
    m_pThread->Join();
    m_pThread.reset();
}

int CMqForwarder::ThreadMain(void* self) {
    static_cast<CMqForwarder*>(self)->Main();
    return 0;
}

bool CMqForwarder::MustEnd(bool drained) const {
    if (!m_bStopping) return false;
    return drained || platform::MonotonicClock::Milliseconds() >= m_nDeadline.load();
}

bool CMqForwarder::PublishingOver() const {
    return m_bStopping && platform::MonotonicClock::Milliseconds() + kConfirmReserveMs >= m_nDeadline.load();
}

uint32_t CMqForwarder::ConnectTimeoutMs() const {
    if (!m_bStopping) return kConnectTimeoutMs;
    const uint64_t now = platform::MonotonicClock::Milliseconds();
    const uint64_t deadline = m_nDeadline.load();
    return now >= deadline ? 1 : static_cast<uint32_t>(std::min<uint64_t>(kConnectTimeoutMs, deadline - now));
}

bool CMqForwarder::Pause(uint32_t ms) {
    if (m_bStopping) {
        const uint64_t now = platform::MonotonicClock::Milliseconds();
        const uint64_t deadline = m_nDeadline.load();
        if (now >= deadline) return false;
        ms = static_cast<uint32_t>(std::min<uint64_t>(ms, deadline - now));
    }
    m_wake.Wait(ms);
    return !MustEnd(false);
}

void CMqForwarder::RetryNow() {
    m_bRetryNow = true;
    m_wake.Set();
}

bool CMqForwarder::Backoff(uint32_t ms) {
    // New messages do not cut the wait short (a send rate must not become a connect rate); a
    // stop or RetryNow does.
    const uint64_t end = platform::MonotonicClock::Milliseconds() + ms;
    for (;;) {
        const uint64_t now = platform::MonotonicClock::Milliseconds();
        if (now >= end) return !MustEnd(false);
        if (!Pause(static_cast<uint32_t>(end - now))) return false;
        if (m_bStopping || m_bRetryNow.exchange(false)) return !MustEnd(false);
    }
}

std::string CMqForwarder::MessageId(const std::string& queueId, int64_t arrival) {
    static const char kHex[] = "0123456789abcdef";
    std::string id = CMqText::FoldCase(queueId.substr(0, 24));
    id.resize(24, '0');
    const uint64_t value = static_cast<uint64_t>(arrival);
    for (const uint32_t half : {static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)}) {
        for (int i = 0; i < 4; ++i) {
            const unsigned byte = (half >> (8 * i)) & 0xFF;
            id += kHex[byte >> 4];
            id += kHex[byte & 0xF];
        }
    }
    return id;
}

bool CMqForwarder::SplitMessageId(const std::string& id, std::string* idBytes16, int64_t* arrival) {
    *idBytes16 = std::string(32, '0');
    *arrival = 0;
    if (id.size() != 40 || id.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    *idBytes16 = id.substr(0, 32);
    auto half = [&](size_t at) {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= static_cast<uint32_t>(std::stoul(id.substr(at + 2 * i, 2), nullptr, 16)) << (8 * i);
        }
        return static_cast<uint64_t>(value);
    };
    *arrival = static_cast<int64_t>(half(24) << 32 | half(32));
    return true;
}

bool CMqForwarder::ReadState(const std::string& queueFile, MqForwardState* state) {
    std::string text;
    if (!platform::PrivateFiles::ReadWholeFile(queueFile + kStateSuffix, &text)) return false;
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return false;
    state->state = parsed.value("state", std::string());
    state->broker = parsed.value("broker", std::string());
    state->node = parsed.value("node", std::string());
    state->lastError = parsed.value("last_error", std::string());
    const auto progress = parsed.find("last_progress");
    state->lastProgress = progress != parsed.end() && progress->is_number_integer() ? progress->get<int64_t>() : -1;
    return !state->state.empty();
}

int CMqForwarder::Running(const std::string& queueFile, std::string* why) {
    const std::string path = queueFile + kLockSuffix;
    if (platform::PrivateFiles::IsSymbolicLink(path)) {
        *why = path + " is a symbolic link, which a forwarder never follows: remove it";
        return -1;
    }
    if (!platform::PrivateFiles::IsFile(path)) return 0;  // no forwarder ever ran
    platform::FileLock lock;
    if (!lock.Open(path)) {
        *why = path + " cannot be opened";
        return -1;
    }
    // Taken for a moment when free: a forwarder that asks just then tries again shortly.
    if (!lock.TryLock()) return 1;
    lock.Unlock();
    return 0;
}

void CMqForwarder::SetState(const std::string& state, const std::string& broker, const std::string& lastError,
                            const std::string& node) {
    const int64_t now = platform::Clock::SecondsSince1970();
    const bool progressed = m_stState.lastProgress > m_nStateWritten && now > m_nStateWritten;
    if (state == m_stState.state && broker == m_stState.broker && lastError == m_stState.lastError &&
        (node.empty() || node == m_stState.node) && !progressed) {
        return;
    }
    m_stState.state = state;
    m_stState.broker = broker;
    m_stState.lastError = lastError;
    if (!node.empty()) m_stState.node = node;
    m_nStateWritten = now;
    nlohmann::ordered_json record = {{"state", state}, {"broker", broker}, {"node", m_stState.node},
                                     {"last_error", lastError}, {"time", now}};
    record["last_progress"] =
        m_stState.lastProgress < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(m_stState.lastProgress);
    platform::PrivateFiles::ReplaceFile(m_strStateFile,
                                        record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void CMqForwarder::Progress() {
    m_stState.lastProgress = platform::Clock::SecondsSince1970();
}

void CMqForwarder::DeadLetterLate(CMqQueueStore& store) {
    // While the broker cannot be reached, late messages still leave for the dead-letter queue.
    std::vector<MqStoredMessage> batch;
    std::vector<int64_t> moved;
    int64_t after = 0;
    const int64_t now = platform::Clock::SecondsSince1970();
    do {
        if (MqFailed(store.ReadInArrivalOrder(after, kWindow, &batch))) return;
        for (const MqStoredMessage& message : batch) {
            after = message.arrival;
            if (!IsLate(message, now)) continue;
            if (MqFailed(m_host.DeadLetter(message))) {
                batch.clear();
                break;
            }
            moved.push_back(message.arrival);
        }
    } while (!batch.empty());
    store.RemoveArrivals(moved, true);
}

void CMqForwarder::Main() {
    std::shared_ptr<CMqQueueStore> store;
    if (MqFailed(m_host.OpenOutgoing(m_strMachine, &store))) return;
    m_strStateFile = store->File() + kStateSuffix;
    ReadState(store->File(), &m_stState);
    store->AddWaiter(&m_wake);
    const std::string queueId = store->Info("id");
    const std::string source = platform::HostIdentity::HostName();
    // The broker's queue of each destination seen; parsing a format name costs far more than
    // a message's publish (it looks up the host's addresses), and a queue has few destinations.
    std::unordered_map<std::string, std::string> targets;

    platform::FileLock lock;
    CMqAmqpConnection connection;
    uint32_t backoffMs = kBackoffFirstMs;
    size_t lostInRow = 0;  // connections lost since the last confirm
    bool locked = false;
    bool connectFailed = false;  // the next connection attempt is a reconnect
    for (;;) {
        // Another process may be forwarding this queue: wait for its lock.
        if (!locked) {
            if (!lock.IsOpen() && !lock.Open(store->File() + kLockSuffix)) {
                // A link planted at the lock's name is never followed; say so instead of waiting.
                std::string why;
                if (Running(store->File(), &why) < 0) SetState("refused", std::string(), why);
            }
            locked = lock.IsOpen() && lock.TryLock();
            if (!locked) {
                if (m_bStopping || !Pause(kWaitPollMs)) break;
                continue;
            }
        }
        CMqBrokerMap map;
        std::string error;
        const MqBroker* broker = nullptr;
        const bool mapUsable = map.Load(m_host.BrokerMapPath(), &error);
        if (mapUsable) broker = map.Find(m_strMachine);
        if (broker == nullptr) {
            SetState(mapUsable ? "no broker" : "refused", std::string(), error);
            if (m_bStopping || !Pause(1000)) break;
            continue;
        }
        if (connectFailed && m_pObserver != nullptr) m_pObserver->OnReconnect();
        connectFailed = true;
        if (!connection.Connect(*broker, true, ConnectTimeoutMs(), &error)) {
            // Every node of the broker failed once: now the backoff.
            SetState("retrying", broker->shownUrl, error);
            DeadLetterLate(*store);
            lostInRow = 0;
            // A close does not wait for a broker that is not there.
            if (m_bStopping || !Backoff(backoffMs)) break;
            backoffMs = std::min(backoffMs * 2, kBackoffMaxMs);
            continue;
        }

        // Connected: publish in arrival order, keep up to kWindow unconfirmed, remove what the
        // broker confirmed. Everything still in the store is unconfirmed, so a new connection
        // starts again from the first message.
        std::deque<Inflight> inflight;
        Remover remover(*store);  // confirmed or dead-lettered messages leave the store through it
        if (!remover.Start()) break;
        int64_t after = 0;
        bool failed = false;
        bool empty = false;
        auto onConfirm = [&](uint64_t tag, bool multiple, bool ack) {
            if (!ack) {
                failed = true;
                error = "the broker refused a message (nack)";
                if (m_pObserver != nullptr) m_pObserver->OnReturned();
                return;
            }
            const size_t before = inflight.size();
            for (Inflight& item : inflight) {  // in tag order
                if (item.tag > tag) break;
                if (item.tag == tag || multiple) item.confirmed = true;
            }
            while (!inflight.empty() && inflight.front().confirmed) {
                remover.Add(inflight.front().arrival, inflight.front().recoverable);
                inflight.pop_front();
            }
            if (m_pObserver != nullptr && inflight.size() < before) {
                m_pObserver->OnConfirmed(before - inflight.size(), inflight.size());
            }
            backoffMs = kBackoffFirstMs;
            lostInRow = 0;
            Progress();
        };
        // Read ahead: the next messages wait here while the window is full, so that they go
        // out as soon as confirms make room (at most kWindow, as in flight).
        std::vector<MqStoredMessage> batch;
        std::vector<MqStoredMessage> more;  // a top-up of batch
        size_t next = 0;  // the first message of batch not yet sent
        while (!failed) {
            // Stopping: nothing more is published once the grace nears its end; what is in
            // flight is waited for until the grace is over.
            const bool publishing = !PublishingOver();
            if (MustEnd((empty || !publishing) && inflight.empty() && remover.Idle())) break;
            if (next == batch.size()) {
                next = 0;
                if (MqFailed(store->ReadInArrivalOrder(after, kWindow, &batch))) {
                    failed = true;
                    error = "cannot read the outgoing queue";
                    break;
                }
                if (!batch.empty()) after = batch.back().arrival;
            }
            empty = batch.empty();  // nothing after the last message read
            // Fill the window.
            // The window is kept full, but not while kRemoveBacklog removals wait, so that the
            // unconfirmed and the confirmed but not yet removed messages (what a crash sends
            // twice) stay below kWindow + kRemoveBacklog.
            const bool refill = publishing && inflight.size() < kWindow && remover.Backlog() < kRemoveBacklog;
            if (refill && !empty) {
                const int64_t now = platform::Clock::SecondsSince1970();
                for (; next < batch.size() && inflight.size() < kWindow; ++next) {
                    MqStoredMessage& message = batch[next];
                    auto known = targets.find(message.destination);
                    if (known == targets.end()) {
                        if (targets.size() >= kTargetsKept) targets.clear();
                        known = targets.emplace(message.destination, CMqBrokerNames::TargetQueue(message.destination)).first;
                    }
                    const std::string& target = known->second;
                    if (IsLate(message, now) || target.empty()) {
                        // Not sent: kept in the dead-letter queue with its properties and destination.
                        if (MqFailed(m_host.DeadLetter(message))) {
                            failed = true;
                            error = "cannot store in the dead-letter queue";
                            break;
                        }
                        remover.Add(message.arrival, true);
                        if (m_pObserver != nullptr) m_pObserver->OnDeadLettered();
                        continue;
                    }
                    MqWireMessage wire;
                    wire.body = std::move(message.body);
                    wire.messageId = MessageId(queueId, message.arrival);
                    wire.priority = message.priority;
                    wire.recoverable = message.delivery == MQMSG_DELIVERY_RECOVERABLE;
                    wire.timestamp = message.sentTime;
                    if (message.timeToBeReceived >= 0) {
                        wire.expirationMs = (message.sentTime + message.timeToBeReceived - now) * 1000;
                    }
                    wire.label = std::move(message.label);
                    wire.appSpecific = message.appSpecific;
                    wire.source = source;
                    wire.destination = std::move(message.destination);
                    Inflight item;
                    item.arrival = message.arrival;
                    item.recoverable = wire.recoverable;
                    if (!connection.Declare(target, broker->quorum, &error) ||
                        !connection.Publish(target, wire, &item.tag, &error)) {
                        failed = true;
                        break;
                    }
                    inflight.push_back(item);
                    if (m_pObserver != nullptr) m_pObserver->OnPublished(1, inflight.size());
                }
                if (failed) break;
            }
            // Confirms: wait a little when the window is full or nothing more is to be sent.
            const bool waitForConfirms = !inflight.empty() && (!refill || empty);
            // While the window is full, the messages waiting here are topped up to kWindow, so
            // that the store is read while the broker works instead of when confirms made room.
            if (waitForConfirms && !empty && batch.size() - next < kWindow) {
                batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(next));
                next = 0;
                if (MqFailed(store->ReadInArrivalOrder(after, kWindow - batch.size(), &more))) {
                    failed = true;
                    error = "cannot read the outgoing queue";
                    break;
                }
                if (!more.empty()) after = more.back().arrival;
                std::move(more.begin(), more.end(), std::back_inserter(batch));
            }
            if (!connection.PollConfirms(waitForConfirms ? kIdlePollMs : 0, onConfirm, &error)) {
                failed = true;
                break;
            }
            if (failed) break;
            // Removals are waited for only when nothing else can be done: while messages wait,
            // the remover commits its groups beside the publishing.
            if (inflight.empty() && (empty || remover.Backlog() >= kRemoveBacklog)) {
                if (!remover.Drain()) {
                    failed = true;
                    error = "cannot remove forwarded messages from the outgoing queue";
                    break;
                }
            }
            if (!inflight.empty()) SetState("forwarding", broker->shownUrl, std::string(), connection.NodeShown());
            if (empty && inflight.empty() && remover.Idle()) {
                SetState("idle", broker->shownUrl, std::string(), connection.NodeShown());
                if (MustEnd(true)) break;
                if (!Pause(kIdlePollMs)) break;
            }
        }
        // Before anything is sent again, what was confirmed leaves the store.
        remover.Drain();
        remover.End();
        if (!failed) break;  // asked to stop
        if (m_pObserver != nullptr && !inflight.empty()) m_pObserver->OnConfirmed(0, 0);  // resent after a reconnect
        connection.Close();
        SetState("retrying", broker->shownUrl, error);
        DeadLetterLate(*store);
        // A close does not wait for a broker that went away. Otherwise the next node is tried at
        // once; the backoff waits only once every node has been lost (or refused) since the last
        // confirm.
        if (m_bStopping) break;
        if (++lostInRow < broker->nodes.size()) continue;
        lostInRow = 0;
        if (!Backoff(backoffMs)) break;
        backoffMs = std::min(backoffMs * 2, kBackoffMaxMs);
    }
    connection.Close();
    store->RemoveWaiter(&m_wake);
    if (locked) lock.Unlock();
}

}  // namespace keelway::mq
