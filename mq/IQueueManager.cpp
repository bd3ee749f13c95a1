#include "mq/IQueueManager.h"

#include <atomic>

#include "mq/CMqQueueManager.h"

namespace keelway::mq {

namespace {

std::atomic<IQueueManager*> g_installed{nullptr};

}  // namespace

IQueueManager& IQueueManager::Default() {
    static CMqQueueManager real;
    return real;
}

IQueueManager& IQueueManager::Current() {
    IQueueManager* installed = g_installed.load();
    return installed != nullptr ? *installed : Default();
}

IQueueManager* IQueueManager::Install(IQueueManager* replacement) {
    IQueueManager* previous = g_installed.exchange(replacement);
    return previous != nullptr ? previous : &Default();
}

}  // namespace keelway::mq
