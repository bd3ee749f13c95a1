#include "api/LibraryLifetime.h"

#include <new>

#include "api/CConsumerInterface.h"
#include "api/CExportGate.h"
#include "logging/CUtilityManager.h"
#include "routing/CKeelwayController.h"

void KeelwayAttach() {
    // The utility manager comes first: every other object logs through it from construction on.
    if (g_pcUtilityManager == nullptr) {
        CUtilityManager* pUtilityManager = new (std::nothrow) CUtilityManager();
        if (pUtilityManager != nullptr) {
            pUtilityManager->PrepareErrorLog();  // a log that cannot be prepared is not fatal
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
}
