#include "mq/IQueueManager.h"

#include <atomic>
#include <mutex>

#include "mq/CMqQueueManager.h"

namespace keelway::mq {

namespace {

std::atomic<IQueueManager*> g_installed{nullptr};
// Plain pointers, no destructors: the library's unload code may run after static destructors.
std::mutex g_defaultLock;
std::atomic<CMqQueueManager*> g_default{nullptr};

}  // namespace

IQueueManager& IQueueManager::Default() {
    // Created on first use and kept until ReleaseDefault.
    CMqQueueManager* real = g_default.load(std::memory_order_acquire);
    if (real != nullptr) return *real;
    std::lock_guard<std::mutex> guard(g_defaultLock);
    real = g_default.load(std::memory_order_relaxed);
    if (real == nullptr) {
        real = new CMqQueueManager();
        g_default.store(real, std::memory_order_release);
    }
    return *real;
}

void IQueueManager::ReleaseDefault() {
    std::lock_guard<std::mutex> guard(g_defaultLock);
    delete g_default.exchange(nullptr);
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
