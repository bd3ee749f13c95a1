#include "mq/IQueueManager.h"

#include <atomic>

#include "mq/CMqQueueManager.h"

namespace keelway::mq {

namespace {

std::atomic<IQueueManager*> g_installed{nullptr};

}  // namespace

IQueueManager& IQueueManager::Default() {
    // Never destroyed: callers may still close their queues from the library's own unload
    // code, which can run after the destructors of function-local statics.
    static CMqQueueManager* const real = new CMqQueueManager();
    return *real;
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
