#include "mq/PlatformQueueManager.h"

#include "mq/CMqQueueManager.h"

namespace keelway::mq {

IQueueManager* CreatePlatformQueueManager() { return new CMqQueueManager(); }

}  // namespace keelway::mq
