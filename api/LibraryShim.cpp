// The shared library's attach and detach: create the globals when it is loaded into a process,
// destroy whatever still exists when it is unloaded.
#include "api/LibraryLifetime.h"
#include "mq/IQueueManager.h"

namespace {

__attribute__((constructor)) void OnLibraryLoad() { KeelwayAttach(); }

__attribute__((destructor)) void OnLibraryUnload() {
    KeelwayDetach();
    // Every queue is closed now; the queue manager goes with the library.
    keelway::mq::IQueueManager::ReleaseDefault();
}

}  // namespace
