#include "support/TestUtilityManager.h"

#include "logging/CErrorLogger.h"
#include "logging/CThreadSafeQueue.h"
#include "logging/ErrorLogItem.h"

namespace keelway_test {

bool TestUtilityManager::Create(std::unique_ptr<CUtilityManager>& manager, bool startThread) {
    manager = std::make_unique<CUtilityManager>();
    g_pcUtilityManager = manager.get();
    if (manager->PrepareErrorLog().nStatus != 0) return false;
    return !startThread || manager->StartErrorLoggerThread();
}

void TestUtilityManager::Destroy(std::unique_ptr<CUtilityManager>& manager) {
    g_pcUtilityManager = nullptr;
    manager.reset();
}

std::vector<std::string> TestUtilityManager::TakeQueuedLines(CUtilityManager& manager) {
    std::vector<std::string> lines;
    CThreadSafeQueue& queue = manager.GetErrorQueue();
    while (void* pItem = queue.Pop()) {
        auto* item = static_cast<ErrorLogItem*>(pItem);
        char line[ErrorLogItem::kLineBytes] = {};
        CErrorLogger::FormatErrorLine(*item, line);
        lines.emplace_back(line);
        delete item;
        queue.MarkDone();
    }
    return lines;
}

}  // namespace keelway_test
