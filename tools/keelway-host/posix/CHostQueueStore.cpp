#include "tools/keelway-host/CHostQueueStore.h"

#include <vector>

#include "mq/CMqName.h"
#include "mq/CMqQueueManager.h"
#include "platform/Environment.h"
#include "tools/keelway-host/CQueuePeeker.h"
#include "tools/keelway-host/posix/CBrokerQueueReader.h"

namespace keelway::host {

using namespace keelway::mq;

// The host reads our SQLite store through a queue manager of its own over the same root.
struct CHostQueueStore::Impl {
    CMqQueueManager manager;
};

CHostQueueStore::CHostQueueStore() : m_pImpl(std::make_unique<Impl>()) {}
CHostQueueStore::~CHostQueueStore() = default;

bool CHostQueueStore::UseStoreRoot(const std::string& root, std::string* error) {
    // The library and the host's own queue manager both read the store root from the
    // environment, so it is set before either looks.
    if (platform::Environment::Set(CMqQueueManager::kStoreRootVariable, root)) return true;
    *error = "cannot set " + std::string(CMqQueueManager::kStoreRootVariable);
    return false;
}

IQueueManager& CHostQueueStore::Manager() { return m_pImpl->manager; }

MqResult CHostQueueStore::CreateQueue(const std::string& name) {
    return IsRemote(name) ? kMqOk : m_pImpl->manager.CreateQueue(name);
}

MqResult CHostQueueStore::PurgeQueue(const std::string& name) {
    if (!IsRemote(name)) return m_pImpl->manager.PurgeQueue(name);
    CBrokerQueueReader broker(StoreRoot());
    MqResult result = broker.Open(name);
    if (result == kMqErrorQueueNotFound) return kMqOk;  // nothing there to purge
    return MqFailed(result) ? result : broker.Purge();
}

bool CHostQueueStore::IsRemote(const std::string& name) const {
    MqQueueAddress address;
    return MqSucceeded(CMqName::ParseAny(name, &address)) && !address.local;
}

std::unique_ptr<CQueueReader> CHostQueueStore::Reader(const std::string& name, bool withContent) {
    if (IsRemote(name)) return std::make_unique<CBrokerQueueReader>(StoreRoot());
    return std::make_unique<CQueuePeeker>(*this, withContent);
}

uint64_t CHostQueueStore::OutgoingMessages() {
    std::vector<MqQueueListing> queues;
    if (MqFailed(m_pImpl->manager.ListQueues(queues))) return 0;
    uint64_t waiting = 0;
    for (const MqQueueListing& queue : queues) {
        if (queue.outgoing) waiting += queue.messageCount;
    }
    return waiting;
}

MqResult CHostQueueStore::OpenForPeek(const std::string& name, MqQueueHandle* queue) {
    return m_pImpl->manager.OpenQueueByName(name, MQ_RECEIVE_ACCESS, queue);
}

uint64_t CHostQueueStore::StoredMessages() {
    std::vector<MqQueueListing> queues;
    if (MqFailed(m_pImpl->manager.ListQueues(queues))) return 0;
    uint64_t stored = 0;
    for (const MqQueueListing& queue : queues) {
        if (!queue.outgoing) stored += queue.messageCount;
    }
    return stored;
}

bool CHostQueueStore::IsMissingQueue(MqResult result) { return result == kMqErrorQueueNotFound; }

std::string CHostQueueStore::StoreRoot() const { return m_pImpl->manager.StoreRoot(); }

std::string CHostQueueStore::ResultText(MqResult result) { return CMqQueueManager::ResultText(result); }

}  // namespace keelway::host
