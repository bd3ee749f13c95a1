#pragma once
#include "mq/IQueueManager.h"

namespace keelway::mq {

// A new instance of the platform's real queue manager, for IQueueManager::Default(): the SQLite
// store on POSIX, the platform's own runtime on Windows. The build picks the implementation.
IQueueManager* CreatePlatformQueueManager();

}  // namespace keelway::mq
