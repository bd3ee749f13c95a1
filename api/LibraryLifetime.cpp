#include "api/LibraryLifetime.h"

#include <atomic>
#include <new>

#include "api/CConsumerInterface.h"
#include "api/CExportGate.h"
#include "logging/CUtilityManager.h"
#include "platform/CriticalSection.h"
#include "platform/ScopedLock.h"
#include "routing/CKeelwayController.h"

namespace {

// true while the error log waits for the first export. Constant-initialised, trivially destroyed.
std::atomic<bool> g_bLogPending{false};

keelway::platform::CriticalSection& LogPreparationLock() {
    static keelway::platform::CriticalSection cs;
    return cs;
}

}  // namespace

void KeelwayAttach(LogPreparation ePreparation) {
    // The utility manager comes first: every other object logs through it from construction on;
    // lines wait in its queue until the log thread writes them.
    if (g_pcUtilityManager == nullptr) {
        CUtilityManager* pUtilityManager = new (std::nothrow) CUtilityManager();
        if (pUtilityManager != nullptr) {
            if (ePreparation == LogPreparation::AtAttach) {
                pUtilityManager->PrepareErrorLog();  // a log that cannot be prepared is not fatal
            } else {
                g_bLogPending.store(true, std::memory_order_release);
            }
            g_pcUtilityManager = pUtilityManager;
        }
    }
    if (g_pcConsumerInterface == nullptr) {
        g_pcConsumerInterface = new (std::nothrow) CConsumerInterface();
    }
    if (g_pcKeelwayController == nullptr) {
        g_pcKeelwayController = new (std::nothrow) CKeelwayController();
    }
    ExportGate().Open();
}

void KeelwayPrepareLog() {
    if (!g_bLogPending.load(std::memory_order_acquire)) return;
    keelway::platform::ScopedLock lock(LogPreparationLock());
    if (!g_bLogPending.load(std::memory_order_relaxed)) return;
    if (g_pcUtilityManager != nullptr) g_pcUtilityManager->PrepareErrorLog();
    g_bLogPending.store(false, std::memory_order_release);
}

void KeelwayDetach() {
    // No export is inside once the gate is closed, and none enters again: only then may the
    // objects they use go. A second teardown finds the gate closed and has nothing to do.
    if (!ExportGate().Close()) return;
    // The reverse order: the controller's send threads still log while they end.
    if (g_pcKeelwayController != nullptr) {
        delete g_pcKeelwayController;
        g_pcKeelwayController = nullptr;
    }
    if (g_pcConsumerInterface != nullptr) {
        delete g_pcConsumerInterface;
        g_pcConsumerInterface = nullptr;
    }
    if (g_pcUtilityManager != nullptr) {
        delete g_pcUtilityManager;
        g_pcUtilityManager = nullptr;
    }
    g_bLogPending.store(false, std::memory_order_release);
}
