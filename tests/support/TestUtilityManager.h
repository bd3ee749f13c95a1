#pragma once
#include <memory>
#include <string>
#include <vector>

#include "logging/CUtilityManager.h"

namespace keelway_test {

// The utility manager as the entry point sets it up, held by the test and set as the global.
class TestUtilityManager {
public:
    // Creates the manager, sets g_pcUtilityManager and opens the first log file; with
    // startThread also starts the error-log thread. False when a step failed.
    static bool Create(std::unique_ptr<CUtilityManager>& manager, bool startThread = false);

    // Clears the global, then destroys the manager.
    static void Destroy(std::unique_ptr<CUtilityManager>& manager);

    // Takes every line queued for the error log (while no error-log thread runs), oldest first.
    static std::vector<std::string> TakeQueuedLines(CUtilityManager& manager);
};

}  // namespace keelway_test
