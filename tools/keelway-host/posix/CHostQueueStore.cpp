#include "tools/keelway-host/CHostQueueStore.h"

#include <vector>

#include "mq/CMqQueueManager.h"
#include "platform/Environment.h"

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

MqResult CHostQueueStore::CreateQueue(const std::string& name) { return m_pImpl->manager.CreateQueue(name); }

MqResult CHostQueueStore::PurgeQueue(const std::string& name) { return m_pImpl->manager.PurgeQueue(name); }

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
