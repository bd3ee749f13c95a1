#include "mq/CMqQueueManager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <map>

#include "mq/CMqName.h"
#include "mq/CMqProps.h"
#include "mq/CMqText.h"
#include "mq/remote/CMqBrokerMap.h"
#include "mq/remote/CMqBrokerNames.h"
#include "mq/remote/CMqForwarder.h"
#include "mq/remote/CMqRemoteReceiver.h"
#include "mq/store/CMqQueueStore.h"
#include "mq/store/MqQueueFiles.h"
#include "mq/store/MqQueueKind.h"
#include "platform/AutoResetEvent.h"
#include "platform/CriticalSection.h"
#include "platform/Environment.h"
#include "platform/FileLock.h"
#include "platform/MonotonicClock.h"
#include "platform/PrivateFiles.h"
#include "platform/ScopedLock.h"
#include "platform/StandardStreams.h"
#include "platform/Thread.h"
#include "platform/ThreadAnnotations.h"

namespace keelway::mq {

namespace {

// How often a waiting receiver looks for messages sent by other processes. Sends within this
// process wake it at once.
constexpr uint32_t kPollMs = 5;
// How often a receiver of a queue of another machine asks its broker again.
constexpr uint32_t kRemotePollMs = 20;

const char* const kLocalFolder = "queues";
const char* const kOutgoingFolder = "outgoing";
const char* const kDatabaseSuffix = ".db";
const std::string kOutgoingPrefix = "OUTGOING=";

// What a queue is located for: a local queue must exist unless it is being created; an outgoing
// one is made on first use by a sender.
enum class LocateFor { Use, Create, Send };

// Where a named queue lives.
struct QueueLocation {
    std::string file;         // the queue's database
    std::string displayName;  // what the store records as its name: the queue's, or the machine key
    MqQueueKind kind = MqQueueKind::Local;
    MqQueueAddress address;   // the name parsed (empty for "OUTGOING=" names)
    bool mayCreate = false;   // the store may create the file when it opens it; its folder exists
};

// One wait of a receiver; CloseQueue cancels it.
struct Waiter {
    platform::AutoResetEvent event;
    std::atomic<bool> cancelled{false};
};

struct AsyncReceive;

struct QueueState {
    uint64_t id = 0;
    std::shared_ptr<CMqQueueStore> store;
    uint32_t access = 0;
    std::string destination;  // outgoing: the format name written to every message
    std::string machine;      // outgoing: the machine key of the queue
    std::unique_ptr<CMqRemoteReceiver> remote;  // a queue of another machine, received through its broker
    CMqQueueStore::Sender sender;  // send access: the handle's account with the store
    // Taken alone: it is let go before the store is called.
    platform::CriticalSection cs;
    bool closed GUARDED_BY(cs) = false;
    std::vector<Waiter*> waiters GUARDED_BY(cs);
    std::vector<std::unique_ptr<AsyncReceive>> pending GUARDED_BY(cs);
};

struct CursorState {
    enum class Position { Fresh, At, Gap };
    uint64_t id = 0;
    uint64_t queueId = 0;
    // The position; held across the store's Find that moves it, so it comes before the store's
    // locks.
    platform::CriticalSection cs;
    Position position GUARDED_BY(cs) = Position::Fresh;
    int priority GUARDED_BY(cs) = 0;
    int64_t arrival GUARDED_BY(cs) = 0;
};

struct AsyncReceive {
    CMqQueueManager* owner = nullptr;
    std::shared_ptr<QueueState> queue;
    std::shared_ptr<CursorState> cursor;
    Waiter waiter;
    uint32_t timeoutMs = 0;
    uint32_t action = 0;
    MqMessageProps* props = nullptr;
    void* overlapped = nullptr;
    MqReceiveCallback callback = nullptr;
    MqCursorHandle cursorHandle = kMqNullHandle;
    std::unique_ptr<platform::Thread> thread;
    std::atomic<bool> done{false};
};

uint32_t WideLength(const MqWChar* text, uint32_t limit) {
    return static_cast<uint32_t>(CMqText::BoundedLength(text, limit));
}

}  // namespace

struct CMqQueueManager::Impl {
    std::string explicitRoot;
    // Locks: cs and csForwarders are never held together, nor with a queue's or a cursor's
    // lock. A store is opened under cs (so one file has one store), which takes the store's
    // locks after it.
    platform::CriticalSection cs;  // guards the maps, the id counter and the orphans
    std::map<uint64_t, std::shared_ptr<QueueState>> queues GUARDED_BY(cs);
    std::map<uint64_t, std::shared_ptr<CursorState>> cursors GUARDED_BY(cs);
    std::map<std::string, std::weak_ptr<CMqQueueStore>> stores GUARDED_BY(cs);
    uint64_t nextId GUARDED_BY(cs) = 0x4B570001;  // never reused, so a stale handle never names a new queue
    std::vector<std::unique_ptr<AsyncReceive>> orphans GUARDED_BY(cs);  // finished elsewhere, joined later

    // The forwarders of this process's outgoing queues, started on the first send to a machine
    // that the broker map serves. A forwarder's thread calls back into the manager (opening
    // its queue, dead letters), which takes cs, so a forwarder is never joined under cs.
    platform::CriticalSection csForwarders;
    std::map<std::string, std::unique_ptr<CMqForwarder>> forwarders GUARDED_BY(csForwarders);
    // machine: when the map was last read for it
    std::map<std::string, uint64_t> mapLookedAt GUARDED_BY(csForwarders);
    bool mapRefusalShown GUARDED_BY(csForwarders) = false;

    // Refused store directories.
    std::string storeRefusal GUARDED_BY(cs);
    std::vector<std::string> refusalsShown GUARDED_BY(cs);
    bool showRefusals GUARDED_BY(cs) = true;

    std::shared_ptr<QueueState> FindQueue(MqQueueHandle handle) {
        platform::ScopedLock lock(cs);
        auto it = queues.find(handle);
        return it == queues.end() ? nullptr : it->second;
    }
    std::shared_ptr<CursorState> FindCursor(MqCursorHandle handle) {
        platform::ScopedLock lock(cs);
        auto it = cursors.find(handle);
        return it == cursors.end() ? nullptr : it->second;
    }

    std::string Root() const {
        if (!explicitRoot.empty()) return explicitRoot;
        std::string root;
        if (platform::Environment::Get(kStoreRootVariable, &root) && !root.empty()) return root;
        return DefaultStoreRoot();
    }

    // kMqErrorServiceNotAvailable when directory may not hold queue files (see StoreRefusal).
    MqResult CheckStoreDirectory(const std::string& directory) {
        const std::string refusal = platform::PrivateFiles::DirectoryRefusal(directory);
        if (refusal.empty()) return kMqOk;
        const std::string text = "store directory " + directory + " " + refusal;
        bool show = false;
        {
            platform::ScopedLock lock(cs);
            storeRefusal = text;
            if (showRefusals && std::find(refusalsShown.begin(), refusalsShown.end(), text) == refusalsShown.end()) {
                refusalsShown.push_back(text);
                show = true;
            }
        }
        if (show) platform::StandardStreams::WriteErr("keelway-mq: " + text + "\n");
        return kMqErrorServiceNotAvailable;
    }

    // The store root as reached (through a link or not) when its directories may be used; the
    // root may not exist yet.
    MqResult CheckedRoot(std::string* root) {
        *root = Root();
        const std::string resolved = platform::PrivateFiles::ResolvedPath(*root);
        if (resolved.empty()) return kMqOk;
        *root = resolved;
        return CheckStoreDirectory(resolved);
    }

    // The store of a located queue, shared with this process's other handles on it. created
    // (when given) is true when this call made the queue's file; location.mayCreate allows it.
    // removes: the opener takes messages out (see CMqQueueStore::Open).
    MqResult OpenStore(const QueueLocation& location, std::shared_ptr<CMqQueueStore>* store, bool* created = nullptr,
                       bool removes = false) {
        const std::string& file = location.file;
        platform::ScopedLock lock(cs);
        if (created != nullptr) *created = false;
        auto it = stores.find(file);
        if (it != stores.end()) {
            if (auto existing = it->second.lock()) {
                *store = existing;
                return kMqOk;
            }
        }
        MqResult result = kMqOk;
        auto opened = CMqQueueStore::Open(file, location.displayName, MqQueueKindText(location.kind),
                                          location.mayCreate, &result, created, removes);
        if (!opened) return result;
        stores[file] = opened;
        *store = opened;
        return kMqOk;
    }

    // Where a named queue lives (see LocateFor).
    MqResult Locate(const std::string& name, LocateFor use, QueueLocation* location) {
        *location = QueueLocation();
        // Links below the root are refused (queues/, outgoing/ and a queue's files); the root
        // itself may well be reached through one.
        std::string root;
        if (MqFailed(CheckedRoot(&root))) return kMqErrorServiceNotAvailable;
        if (CMqText::StartsWithNoCase(name, kOutgoingPrefix)) {
            std::string machine = name.substr(kOutgoingPrefix.size());
            MqQueueAddress probe;
            if (MqFailed(CMqName::ParsePathName(machine + "\\private$\\x", &probe))) return kMqErrorIllegalFormatName;
            SetOutgoing(root, CMqName::MachineKey(machine), location);
            if (MqFailed(CheckStoreDirectory(root + "/" + kOutgoingFolder))) return kMqErrorServiceNotAvailable;
            if (!platform::PrivateFiles::IsFile(location->file)) return kMqErrorQueueNotFound;
            return kMqOk;
        }
        MqQueueAddress& address = location->address;
        MqResult result = CMqName::ParseAny(name, &address);
        if (MqFailed(result)) return result;
        // A queue of another machine is only ever sent to (through its outgoing queue).
        if (!address.local && use != LocateFor::Send) return kMqErrorRemoteMachineNotAvailable;
        if (address.local) {
            location->file = root + "/" + kLocalFolder + "/" + CMqName::FileNameOf(address.queueName) + kDatabaseSuffix;
            location->displayName = address.queueName;
        } else {
            SetOutgoing(root, CMqName::MachineKey(address.machine), location);
        }
        const std::string& file = location->file;
        std::string folder = file.substr(0, file.rfind('/'));
        if (MqFailed(CheckStoreDirectory(folder))) return kMqErrorServiceNotAvailable;
        if (platform::PrivateFiles::IsFile(file) || platform::PrivateFiles::IsSymbolicLink(file)) return kMqOk;
        if (address.local && use != LocateFor::Create) return kMqErrorQueueNotFound;
        if (!platform::PrivateFiles::CreateDirectories(folder)) return kMqErrorServiceNotAvailable;
        location->mayCreate = true;
        return kMqOk;
    }

    // The outgoing queue of a machine key.
    static void SetOutgoing(const std::string& root, const std::string& machineKey, QueueLocation* location) {
        location->file = root + "/" + kOutgoingFolder + "/" + CMqName::FileNameOf(machineKey) + kDatabaseSuffix;
        location->displayName = machineKey;
        location->kind = MqQueueKind::Outgoing;
    }

    // Locate, then OpenStore.
    MqResult OpenNamed(const std::string& name, LocateFor use, QueueLocation* location,
                       std::shared_ptr<CMqQueueStore>* store, bool* created = nullptr, bool removes = false) {
        if (created != nullptr) *created = false;
        MqResult result = Locate(name, use, location);
        return MqFailed(result) ? result : OpenStore(*location, store, created, removes);
    }

    uint64_t NewId() {
        platform::ScopedLock lock(cs);
        return nextId++;
    }

    void JoinOrphans() {
        std::vector<std::unique_ptr<AsyncReceive>> finished;
        {
            platform::ScopedLock lock(cs);
            auto split = std::stable_partition(orphans.begin(), orphans.end(),
                                               [](const std::unique_ptr<AsyncReceive>& op) { return !op->done.load(); });
            for (auto it = split; it != orphans.end(); ++it) finished.push_back(std::move(*it));
            orphans.erase(split, orphans.end());
        }
        for (auto& op : finished) op->thread->Join();
    }
};

CMqQueueManager::CMqQueueManager(std::string storeRoot) : m_pImpl(new Impl()) {
    m_pImpl->explicitRoot = std::move(storeRoot);
}

CMqQueueManager::~CMqQueueManager() {
    StopForwarders(kCloseDrainMs);
    std::vector<MqQueueHandle> open;
    {
        platform::ScopedLock lock(m_pImpl->cs);
        for (auto& entry : m_pImpl->queues) open.push_back(entry.first);
    }
    for (MqQueueHandle handle : open) MQCloseQueue(handle);
    std::vector<std::unique_ptr<AsyncReceive>> orphans;
    {
        platform::ScopedLock lock(m_pImpl->cs);
        orphans.swap(m_pImpl->orphans);
    }
    for (auto& op : orphans) {
        if (op->thread->Id() != platform::Thread::CurrentThreadId()) op->thread->Join();
    }
}

std::string CMqQueueManager::StoreRoot() const { return m_pImpl->Root(); }

std::string CMqQueueManager::BrokerMapPath() const { return CMqBrokerMap::PathFor(StoreRoot()); }

std::string CMqQueueManager::DefaultStoreRoot() {
    std::string base;
    if (platform::Environment::Get("XDG_DATA_HOME", &base) && !base.empty() && base[0] == '/') {
        return base + "/keelway-mq";
    }
    std::string home = platform::Environment::HomeDirectory();
    if (home.empty()) home = ".";
    return home + "/.local/share/keelway-mq";
}

MqResult CMqQueueManager::MQPathNameToFormatName(const MqWChar* pathName, MqWChar* formatName,
                                                 uint32_t* formatNameLength) {
    if (pathName == nullptr || formatNameLength == nullptr) return kMqErrorInvalidParameter;
    uint32_t length = WideLength(pathName, kMqMaxFormatNameChars);
    if (length > kMqMaxFormatNameChars) return kMqErrorIllegalPathName;
    const std::string text = CMqText::ToUtf8(pathName, length);
    MqQueueAddress address;
    MqResult result = CMqName::ParseAny(text, &address);
    if (MqFailed(result)) return CMqText::StartsWithNoCase(text, "DIRECT=") ? kMqErrorIllegalFormatName : kMqErrorIllegalPathName;
    const std::u16string wide = CMqText::ToUtf16(address.formatName);
    const uint32_t needed = static_cast<uint32_t>(wide.size() + 1);
    const uint32_t capacity = *formatNameLength;
    *formatNameLength = needed;
    if (formatName == nullptr || capacity < needed) return kMqErrorFormatNameBufferTooSmall;
    std::copy(wide.begin(), wide.end(), formatName);
    formatName[wide.size()] = 0;
    return kMqOk;
}

MqResult CMqQueueManager::MQOpenQueue(const MqWChar* formatName, uint32_t access, uint32_t shareMode,
                                      MqQueueHandle* queue) {
    if (formatName == nullptr || queue == nullptr) return kMqErrorInvalidParameter;
    if ((access != MQ_SEND_ACCESS && access != MQ_RECEIVE_ACCESS) || shareMode != MQ_DENY_NONE) {
        return kMqErrorInvalidParameter;
    }
    uint32_t length = WideLength(formatName, kMqMaxFormatNameChars);
    if (length > kMqMaxFormatNameChars) return kMqErrorIllegalFormatName;
    const std::string text = CMqText::ToUtf8(formatName, length);
    MqQueueAddress address;
    MqResult result = CMqName::ParseFormatName(text, &address);
    if (MqFailed(result)) return result;
    return OpenQueueByName(text, access, queue);
}

MqResult CMqQueueManager::OpenQueueByName(const std::string& name, uint32_t access, MqQueueHandle* queue) {
    if (queue == nullptr || (access != MQ_SEND_ACCESS && access != MQ_RECEIVE_ACCESS)) return kMqErrorInvalidParameter;
    MqQueueAddress remote;
    if (access == MQ_RECEIVE_ACCESS && !CMqText::StartsWithNoCase(name, kOutgoingPrefix) &&
        MqSucceeded(CMqName::ParseAny(name, &remote)) && !remote.local) {
        return OpenRemoteReceive(remote, queue);
    }
    QueueLocation location;
    auto state = std::make_shared<QueueState>();
    MqResult result = m_pImpl->OpenNamed(name, access == MQ_SEND_ACCESS ? LocateFor::Send : LocateFor::Use, &location,
                                         &state->store, nullptr, access == MQ_RECEIVE_ACCESS);
    if (MqFailed(result)) return result;
    state->access = access;
    if (location.kind == MqQueueKind::Outgoing) {
        state->destination = location.address.formatName;
        state->machine = location.displayName;
    }
    state->id = m_pImpl->NewId();
    {
        platform::ScopedLock lock(m_pImpl->cs);
        m_pImpl->queues[state->id] = state;
    }
    *queue = state->id;
    return kMqOk;
}

MqResult CMqQueueManager::MQSendMessage(MqQueueHandle queue, MqMessageProps* props, void* transaction) {
    auto state = m_pImpl->FindQueue(queue);
    if (!state) return kMqErrorInvalidHandle;
    if (state->access != MQ_SEND_ACCESS) return kMqErrorAccessDenied;
    if (transaction != nullptr) return kMqErrorTransactionUsage;
    MqStoredMessage message;
    MqResult result = CMqProps::ReadSend(props, &message);
    if (MqFailed(result)) return result;
    message.destination = state->destination;
    result = state->store->Insert(std::move(message), &state->sender);
    if (MqSucceeded(result) && !state->machine.empty()) Forward(state->machine);
    return result;
}

MqResult CMqQueueManager::OpenRemoteReceive(const MqQueueAddress& address, MqQueueHandle* queue) {
    // Only through a broker that the map names for the machine.
    CMqBrokerMap map;
    std::string error;
    const MqBroker* broker = map.Load(BrokerMapPath(), &error) ? map.Find(address.machine) : nullptr;
    if (broker == nullptr) return kMqErrorRemoteMachineNotAvailable;
    auto state = std::make_shared<QueueState>();
    state->remote = std::make_unique<CMqRemoteReceiver>(*broker, CMqBrokerNames::TargetQueue(address.formatName));
    MqResult result = state->remote->Open();
    if (MqFailed(result)) return result;
    state->access = MQ_RECEIVE_ACCESS;
    state->id = m_pImpl->NewId();
    {
        platform::ScopedLock lock(m_pImpl->cs);
        m_pImpl->queues[state->id] = state;
    }
    *queue = state->id;
    return kMqOk;
}

void CMqQueueManager::Forward(const std::string& machine) {
    platform::ScopedLock lock(m_pImpl->csForwarders);
    auto it = m_pImpl->forwarders.find(machine);
    if (it != m_pImpl->forwarders.end()) {
        it->second->Wake();
        return;
    }
    // The map is read at most once a second per machine that it does not serve.
    const uint64_t now = platform::MonotonicClock::Milliseconds();
    auto looked = m_pImpl->mapLookedAt.find(machine);
    if (looked != m_pImpl->mapLookedAt.end() && now - looked->second < 1000) return;
    m_pImpl->mapLookedAt[machine] = now;
    CMqBrokerMap map;
    std::string error;
    if (!map.Load(BrokerMapPath(), &error)) {
        if (!m_pImpl->mapRefusalShown) platform::StandardStreams::WriteErr("keelway-mq: " + error + "\n");
        m_pImpl->mapRefusalShown = true;
        return;
    }
    if (map.Find(machine) == nullptr) return;
    auto forwarder = std::make_unique<CMqForwarder>(*this, machine);
    if (forwarder->Start()) m_pImpl->forwarders[machine] = std::move(forwarder);
}

void CMqQueueManager::StopForwarders(uint32_t drainMs) {
    std::map<std::string, std::unique_ptr<CMqForwarder>> forwarders;
    {
        platform::ScopedLock lock(m_pImpl->csForwarders);
        forwarders.swap(m_pImpl->forwarders);
        m_pImpl->mapLookedAt.clear();
    }
    // All drain at once: the time limit is for the whole close, not for each queue.
    for (auto& entry : forwarders) entry.second->RequestStop(drainMs);
    for (auto& entry : forwarders) entry.second->Join();
}

void CMqQueueManager::RetryForwarding() {
    platform::ScopedLock lock(m_pImpl->csForwarders);
    for (auto& entry : m_pImpl->forwarders) entry.second->RetryNow();
}

MqResult CMqQueueManager::OpenOutgoing(const std::string& machine, std::shared_ptr<CMqQueueStore>* store) {
    QueueLocation location;
    return m_pImpl->OpenNamed(kOutgoingPrefix + machine, LocateFor::Use, &location, store, nullptr,
                              true);  // the forwarder takes them out
}

MqResult CMqQueueManager::DeadLetter(const MqStoredMessage& message) {
    MqResult result = CreateQueue(kDeadLetterQueue);
    if (MqFailed(result)) return result;
    QueueLocation location;
    std::shared_ptr<CMqQueueStore> store;
    result = m_pImpl->OpenNamed(kDeadLetterQueue, LocateFor::Use, &location, &store);
    if (MqFailed(result)) return result;
    MqStoredMessage copy = message;
    copy.arrival = 0;
    // Its time to be received is kept as a property; here it is what made it late, so it must
    // not make the copy expire too.
    copy.expires = false;
    // Committed before the caller removes the original.
    result = store->Insert(std::move(copy));
    return MqFailed(result) ? result : store->Flush();
}

MqResult CMqQueueManager::MQCloseQueue(MqQueueHandle queue) {
    std::shared_ptr<QueueState> state;
    {
        platform::ScopedLock lock(m_pImpl->cs);
        auto it = m_pImpl->queues.find(queue);
        if (it == m_pImpl->queues.end()) return kMqErrorInvalidHandle;
        state = it->second;
    }
    // What this handle sent is settled before the handle goes; a failure not yet reported is
    // the close's result.
    MqResult settled = kMqOk;
    if (state->access == MQ_SEND_ACCESS) settled = state->store->Settled(&state->sender, nullptr, true);
    {
        platform::ScopedLock lock(m_pImpl->cs);
        auto it = m_pImpl->queues.find(queue);
        if (it == m_pImpl->queues.end()) return kMqErrorInvalidHandle;
        m_pImpl->queues.erase(it);
        for (auto c = m_pImpl->cursors.begin(); c != m_pImpl->cursors.end();) {
            c = c->second->queueId == queue ? m_pImpl->cursors.erase(c) : std::next(c);
        }
    }
    std::vector<std::unique_ptr<AsyncReceive>> pending;
    {
        platform::ScopedLock lock(state->cs);
        state->closed = true;
        for (Waiter* waiter : state->waiters) {
            waiter->cancelled = true;
            waiter->event.Set();
        }
        pending.swap(state->pending);
    }
    const uint32_t self = platform::Thread::CurrentThreadId();
    for (auto& op : pending) {
        if (op->thread->Id() == self) {
            // Closed from its own completion: it ends by itself and is joined later.
            platform::ScopedLock lock(m_pImpl->cs);
            m_pImpl->orphans.push_back(std::move(op));
        } else {
            op->thread->Join();
        }
    }
    m_pImpl->JoinOrphans();
    return settled;
}

MqResult CMqQueueManager::SettleSends(MqQueueHandle queue, bool wait, platform::AutoResetEvent* wake, uint64_t* lost) {
    if (lost != nullptr) *lost = 0;
    auto state = m_pImpl->FindQueue(queue);
    if (!state) return kMqErrorInvalidHandle;
    if (state->access != MQ_SEND_ACCESS) return kMqErrorAccessDenied;
    return state->store->Settled(&state->sender, lost, wait, wake);
}

MqResult CMqQueueManager::MQCreateCursor(MqQueueHandle queue, MqCursorHandle* cursor) {
    if (cursor == nullptr) return kMqErrorInvalidParameter;
    auto state = m_pImpl->FindQueue(queue);
    if (!state) return kMqErrorInvalidHandle;
    if (state->access != MQ_RECEIVE_ACCESS) return kMqErrorAccessDenied;
    auto created = std::make_shared<CursorState>();
    created->queueId = queue;
    created->id = m_pImpl->NewId();
    {
        platform::ScopedLock lock(m_pImpl->cs);
        if (m_pImpl->queues.find(queue) == m_pImpl->queues.end()) return kMqErrorInvalidHandle;
        m_pImpl->cursors[created->id] = created;
    }
    *cursor = created->id;
    return kMqOk;
}

MqResult CMqQueueManager::MQCloseCursor(MqCursorHandle cursor) {
    platform::ScopedLock lock(m_pImpl->cs);
    return m_pImpl->cursors.erase(cursor) == 1 ? kMqOk : kMqErrorInvalidHandle;
}

namespace {

using Take = std::function<MqResult(const MqStoredMessage&)>;

// One attempt of a receive: kMqOk with the set filled (or the message handed to take, which
// replaces the set), CMqQueueStore::kNothing, or a failure.
MqResult AttemptReceive(QueueState& queue, CursorState* cursor, uint32_t action, MqMessageProps* props,
                        const Take* take) {
    if (take != nullptr) return queue.store->Find(CMqQueueStore::Pick::First, 0, 0, true, *take);
    if (queue.remote) {
        MqResult result = queue.remote->TryReceive(props);
        return result == CMqRemoteReceiver::kNothing ? CMqQueueStore::kNothing : result;
    }
    const std::string queueId = queue.store->Info("id");
    const bool remove = action == MQ_ACTION_RECEIVE;
    MqStoredMessage seen;
    auto accept = [&](const MqStoredMessage& message) {
        seen.priority = message.priority;
        seen.arrival = message.arrival;
        return CMqProps::FillReceive(props, message, queueId);
    };
    if (cursor == nullptr) {
        if (action == MQ_ACTION_PEEK_NEXT) return kMqErrorIllegalCursorAction;
        return queue.store->Find(CMqQueueStore::Pick::First, 0, 0, remove, accept);
    }
    platform::ScopedLock lock(cursor->cs);
    CMqQueueStore::Pick pick = CMqQueueStore::Pick::First;
    switch (cursor->position) {
        case CursorState::Position::Fresh:
            if (action == MQ_ACTION_PEEK_NEXT) return kMqErrorIllegalCursorAction;
            pick = CMqQueueStore::Pick::First;
            break;
        case CursorState::Position::At:
            pick = action == MQ_ACTION_PEEK_NEXT ? CMqQueueStore::Pick::After : CMqQueueStore::Pick::Exact;
            break;
        case CursorState::Position::Gap:
            pick = CMqQueueStore::Pick::After;
            break;
    }
    MqResult result = queue.store->Find(pick, cursor->priority, cursor->arrival, remove, accept);
    if (result == CMqQueueStore::kNothing && pick == CMqQueueStore::Pick::Exact) {
        return kMqErrorMessageAlreadyReceived;
    }
    if (result == kMqOk) {
        cursor->position = remove ? CursorState::Position::Gap : CursorState::Position::At;
        cursor->priority = seen.priority;
        cursor->arrival = seen.arrival;
    }
    return result;
}

MqResult WaitAndReceive(const std::shared_ptr<QueueState>& queue, const std::shared_ptr<CursorState>& cursor,
                        uint32_t timeoutMs, uint32_t action, MqMessageProps* props, Waiter& waiter,
                        const Take* take = nullptr) {
    {
        platform::ScopedLock lock(queue->cs);
        if (queue->closed) return kMqErrorOperationCancelled;
        queue->waiters.push_back(&waiter);
    }
    if (queue->store) queue->store->AddWaiter(&waiter.event);
    const uint64_t start = platform::MonotonicClock::Milliseconds();
    MqResult result;
    for (;;) {
        result = AttemptReceive(*queue, cursor.get(), action, props, take);
        if (result != CMqQueueStore::kNothing) break;
        if (waiter.cancelled) {
            result = kMqErrorOperationCancelled;
            break;
        }
        uint64_t waited = platform::MonotonicClock::Milliseconds() - start;
        if (timeoutMs != kMqInfinite && waited >= timeoutMs) {
            result = kMqErrorIoTimeout;
            break;
        }
        uint32_t slice = queue->remote ? kRemotePollMs : kPollMs;
        if (timeoutMs != kMqInfinite) slice = static_cast<uint32_t>(std::min<uint64_t>(slice, timeoutMs - waited));
        waiter.event.Wait(slice);
    }
    if (queue->store) queue->store->RemoveWaiter(&waiter.event);
    platform::ScopedLock lock(queue->cs);
    queue->waiters.erase(std::remove(queue->waiters.begin(), queue->waiters.end(), &waiter), queue->waiters.end());
    return result;
}

int AsyncReceiveMain(void* parameter) {
    auto* op = static_cast<AsyncReceive*>(parameter);
    MqResult result = WaitAndReceive(op->queue, op->cursor, op->timeoutMs, op->action, op->props, op->waiter);
    op->callback(result, op->queue->id, op->timeoutMs, op->action, op->props, op->overlapped, op->cursorHandle);
    op->done = true;
    return 0;
}

}  // namespace

MqResult CMqQueueManager::MQReceiveMessage(MqQueueHandle queue, uint32_t timeoutMs, uint32_t action,
                                           MqMessageProps* props, void* overlapped, MqReceiveCallback callback,
                                           MqCursorHandle cursor, void* transaction) {
    auto state = m_pImpl->FindQueue(queue);
    if (!state) return kMqErrorInvalidHandle;
    if (state->access != MQ_RECEIVE_ACCESS) return kMqErrorAccessDenied;
    if (action != MQ_ACTION_RECEIVE && action != MQ_ACTION_PEEK_CURRENT && action != MQ_ACTION_PEEK_NEXT) {
        return kMqErrorIllegalCursorAction;
    }
    if (transaction != nullptr) return kMqErrorTransactionUsage;
    if (overlapped != nullptr && callback == nullptr) return kMqErrorInvalidParameter;  // no event completion
    std::shared_ptr<CursorState> cursorState;
    if (cursor != kMqNullHandle) {
        cursorState = m_pImpl->FindCursor(cursor);
        if (!cursorState || cursorState->queueId != queue) return kMqErrorInvalidHandle;
    }
    MqResult result = CMqProps::CheckReceive(props);
    if (MqFailed(result)) return result;
    if (state->remote) {
        // The broker's queue has no cursors to peek with; a receive takes the next message.
        if (action != MQ_ACTION_RECEIVE) return kMqErrorUnsupportedOperation;
    } else if (cursorState) {
        // Faults of the cursor's position are answered at once, also for an asynchronous call.
        platform::ScopedLock lock(cursorState->cs);
        if (cursorState->position == CursorState::Position::Fresh && action == MQ_ACTION_PEEK_NEXT) {
            return kMqErrorIllegalCursorAction;
        }
        if (cursorState->position == CursorState::Position::At && action != MQ_ACTION_PEEK_NEXT &&
            state->store->Find(CMqQueueStore::Pick::Exact, cursorState->priority, cursorState->arrival, false,
                               nullptr) == CMqQueueStore::kNothing) {
            return kMqErrorMessageAlreadyReceived;
        }
    }
    if (callback == nullptr) {
        Waiter waiter;
        return WaitAndReceive(state, cursorState, timeoutMs, action, props, waiter);
    }
    auto op = std::make_unique<AsyncReceive>();
    op->owner = this;
    op->queue = state;
    op->cursor = cursorState;
    op->timeoutMs = timeoutMs;
    op->action = action;
    op->props = props;
    op->overlapped = overlapped;
    op->callback = callback;
    op->cursorHandle = cursor;
    std::vector<std::unique_ptr<AsyncReceive>> finished;
    {
        platform::ScopedLock lock(state->cs);
        if (state->closed) return kMqErrorInvalidHandle;
        op->thread = platform::Thread::Start(&AsyncReceiveMain, op.get(), platform::Thread::kPriorityNormal);
        if (!op->thread) return kMqErrorGeneric;
        // Completed receives of this queue are joined here, outside the lock.
        auto split = std::stable_partition(state->pending.begin(), state->pending.end(),
                                           [](const std::unique_ptr<AsyncReceive>& p) { return !p->done.load(); });
        for (auto it = split; it != state->pending.end(); ++it) finished.push_back(std::move(*it));
        state->pending.erase(split, state->pending.end());
        state->pending.push_back(std::move(op));
    }
    for (auto& done : finished) done->thread->Join();
    m_pImpl->JoinOrphans();
    return kMqInfoOperationPending;
}

MqResult CMqQueueManager::ReceiveWith(MqQueueHandle queue, uint32_t timeoutMs, const Take& take) {
    auto state = m_pImpl->FindQueue(queue);
    if (!state) return kMqErrorInvalidHandle;
    if (state->access != MQ_RECEIVE_ACCESS) return kMqErrorAccessDenied;
    if (state->remote) return kMqErrorUnsupportedOperation;  // the broker takes no part in our transaction
    Waiter waiter;
    return WaitAndReceive(state, nullptr, timeoutMs, MQ_ACTION_RECEIVE, nullptr, waiter, &take);
}

std::string CMqQueueManager::StoreRefusal() const {
    platform::ScopedLock lock(m_pImpl->cs);
    return m_pImpl->storeRefusal;
}

void CMqQueueManager::ShowStoreRefusals(bool show) {
    platform::ScopedLock lock(m_pImpl->cs);
    m_pImpl->showRefusals = show;
}

// ---- Administration ----------------------------------------------------------------------------

MqResult CMqQueueManager::CreateQueue(const std::string& pathOrFormatName, bool* created) {
    if (CMqText::StartsWithNoCase(pathOrFormatName, kOutgoingPrefix)) return kMqErrorIllegalPathName;
    QueueLocation location;
    std::shared_ptr<CMqQueueStore> store;
    return m_pImpl->OpenNamed(pathOrFormatName, LocateFor::Create, &location, &store, created);
}

MqResult CMqQueueManager::DeleteQueue(const std::string& name) {
    QueueLocation location;
    MqResult result = m_pImpl->Locate(name, LocateFor::Use, &location);
    if (MqFailed(result)) return result;
    const std::string& file = location.file;
    // Under the queue's lock, so no write or checkpoint is half done. Connections still open on
    // the old files find them gone when they next take the lock, and write nothing.
    platform::FileLock lock;
    if (lock.Open(file + CMqQueueStore::kLockSuffix) &&
        lock.LockWithin(CMqQueueStore::LockTimeoutMs()) == platform::FileLock::Outcome::TimedOut) {
        return kMqErrorIoTimeout;
    }
    {
        platform::ScopedLock guard(m_pImpl->cs);
        m_pImpl->stores.erase(file);
    }
    bool removed = platform::PrivateFiles::RemoveFile(file);
    for (const char* companion : MqQueueFiles::kCompanionSuffixes) {
        platform::PrivateFiles::RemoveFile(file + companion);
    }
    return removed ? kMqOk : kMqErrorServiceNotAvailable;
}

MqResult CMqQueueManager::PurgeQueue(const std::string& name, uint64_t* removed) {
    QueueLocation location;
    std::shared_ptr<CMqQueueStore> store;
    MqResult result = m_pImpl->OpenNamed(name, LocateFor::Use, &location, &store, nullptr, true);
    if (MqFailed(result)) return result;
    return store->Purge(removed);
}

MqResult CMqQueueManager::ListQueues(std::vector<MqQueueListing>& queues, std::vector<MqQueueListing>* unreadable) {
    queues.clear();
    if (unreadable != nullptr) unreadable->clear();
    std::string root;
    if (MqFailed(m_pImpl->CheckedRoot(&root))) return kMqErrorServiceNotAvailable;
    for (const char* folder : {kLocalFolder, kOutgoingFolder}) {
        const bool outgoing = folder == kOutgoingFolder;
        const std::string directory = root + "/" + folder;
        if (MqFailed(m_pImpl->CheckStoreDirectory(directory))) return kMqErrorServiceNotAvailable;
        for (const std::string& fileName : platform::PrivateFiles::ListFiles(directory, kDatabaseSuffix)) {
            MqQueueListing listing;
            listing.file = directory + "/" + fileName;
            listing.outgoing = outgoing;
            std::string fallback = CMqName::NameOfFile(fileName.substr(0, fileName.size() - std::string(kDatabaseSuffix).size()));
            auto formatNameOf = [&](const std::string& name) {
                return outgoing ? kOutgoingPrefix + name : "DIRECT=OS:.\\private$\\" + name;
            };
            listing.name = fallback;
            listing.formatName = formatNameOf(fallback);
            std::shared_ptr<CMqQueueStore> store;
            {
                platform::ScopedLock lock(m_pImpl->cs);
                auto it = m_pImpl->stores.find(listing.file);
                if (it != m_pImpl->stores.end()) store = it->second.lock();
            }
            MqQueueSummary summary;
            if (store) {
                // Open here: what this process sent is counted too.
                std::vector<MqStoredMessage> first;
                summary.name = store->Info("name");
                listing.result = store->Count(&summary.count);
                if (MqSucceeded(listing.result) && outgoing && MqSucceeded(store->ReadInArrivalOrder(0, 1, &first)) &&
                    !first.empty()) {
                    summary.oldestSentTime = first[0].sentTime;
                }
            } else {
                listing.result = CMqQueueStore::Summarise(listing.file, &summary);
            }
            if (MqFailed(listing.result)) {
                if (unreadable != nullptr) unreadable->push_back(listing);
                continue;
            }
            listing.name = summary.name.empty() ? fallback : summary.name;
            listing.formatName = formatNameOf(listing.name);
            listing.messageCount = summary.count;
            if (outgoing) listing.oldestSentTime = summary.oldestSentTime;
            queues.push_back(listing);
        }
    }
    return kMqOk;
}

std::string CMqQueueManager::ResultText(MqResult result) {
    // By the names of MqTypes.h; kMqErrorMessageTooLarge is kMqErrorInsufficientResources.
    static constexpr struct {
        MqResult code;
        const char* text;
    } kTexts[] = {
        {kMqOk, "success"},
        {kMqInfoOperationPending, "operation pending"},
        {kMqErrorGeneric, "generic error"},
        {kMqErrorProperty, "a message property is not allowed here"},
        {kMqErrorQueueNotFound, "queue not found"},
        {kMqErrorInvalidParameter, "invalid parameter"},
        {kMqErrorInvalidHandle, "invalid handle"},
        {kMqErrorOperationCancelled, "operation cancelled"},
        {kMqErrorServiceNotAvailable, "queue store not available"},
        {kMqErrorIllegalPathName, "illegal queue path name"},
        {kMqErrorIllegalPropertyValue, "illegal property value"},
        {kMqErrorIllegalPropertyType, "illegal property type"},
        {kMqErrorBufferOverflow, "message body buffer too small"},
        {kMqErrorIoTimeout, "time-out expired"},
        {kMqErrorIllegalCursorAction, "illegal cursor action"},
        {kMqErrorMessageAlreadyReceived, "message already received"},
        {kMqErrorIllegalFormatName, "illegal format name"},
        {kMqErrorFormatNameBufferTooSmall, "format name buffer too small"},
        {kMqErrorAccessDenied, "access denied"},
        {kMqErrorInsufficientResources, "insufficient resources (the store's disk is full, or a message over 4 MB)"},
        {kMqErrorTransactionUsage, "transactions are not supported"},
        {kMqErrorLabelTooLong, "label too long"},
        {kMqErrorQueueDeleted, "queue deleted"},
        {kMqErrorLabelBufferTooSmall, "label buffer too small"},
        {kMqErrorRemoteMachineNotAvailable, "remote machine not available"},
        {kMqErrorUnsupportedOperation, "operation not supported on a queue of another machine"},
    };
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08X", static_cast<uint32_t>(result));
    const auto* it = std::find_if(std::begin(kTexts), std::end(kTexts), [result](const auto& t) { return t.code == result; });
    return std::string(code) + " " + (it == std::end(kTexts) ? "unknown result" : it->text);
}

}  // namespace keelway::mq
