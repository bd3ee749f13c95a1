#include "mq/IQueueManager.h"

#include <atomic>

namespace keelway::mq {

// PlatformQueueManager.h: defined by the platform's implementation, picked when linking. Declared
// here rather than included, so that the interface does not depend on its implementations.
IQueueManager* CreatePlatformQueueManager();

namespace {

std::atomic<IQueueManager*> g_installed{nullptr};
// A plain pointer, no destructor: the library's unload code may run after static destructors.
std::atomic<IQueueManager*> g_default{nullptr};

}  // namespace

IQueueManager& IQueueManager::Default() {
    // Created on first use and kept until ReleaseDefault. Construction touches no file, so two
    // threads that race here may both build one; the loser's goes again at once.
    IQueueManager* real = g_default.load(std::memory_order_acquire);
    if (real != nullptr) return *real;
    IQueueManager* fresh = CreatePlatformQueueManager();
    if (g_default.compare_exchange_strong(real, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;
    return *real;
}

void IQueueManager::ReleaseDefault() {
    delete g_default.exchange(nullptr, std::memory_order_acq_rel);
}

MqResult IQueueManager::SettleSends(MqQueueHandle, bool, platform::AutoResetEvent*, uint64_t* lost) {
    if (lost != nullptr) *lost = 0;
    return kMqOk;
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
