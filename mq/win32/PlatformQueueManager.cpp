#include "mq/PlatformQueueManager.h"

#include "mq/win32/CMqrtQueueManager.h"

namespace keelway::mq {

IQueueManager* CreatePlatformQueueManager() { return new CMqrtQueueManager(); }

}  // namespace keelway::mq
