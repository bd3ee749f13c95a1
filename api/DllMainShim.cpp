// Keelway64.dll's attach and detach, under the system's loader lock: neither waits for a thread,
// loads or frees a library, checks security or calls the queue runtime. The teardown of a running library is
// StopKeelway's; every Keelway thread holds a reference on the DLL while it lives, so a host's
// FreeLibrary without a stop returns at once and leaves the library loaded and running.
#include <windows.h>

#include "api/LibraryLifetime.h"
#include "mq/IQueueManager.h"
#include "platform/Thread.h"

BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            // The log's directory and file wait for the first export: their owner and
            // access-list checks may load other libraries.
            KeelwayAttach(LogPreparation::AtFirstCall);
            break;
        case DLL_PROCESS_DETACH:
            // At the process's end (reserved not null) the other threads are already gone and
            // the system reclaims everything. At an unload, once any thread ran, whatever still
            // exists may hold queues of the runtime or wait on a thread as it goes: it is left
            // to the process's end. Objects that never started a thread go here.
            if (reserved == nullptr && !keelway::platform::Thread::AnyEverStarted()) {
                KeelwayDetach();
                keelway::mq::IQueueManager::ReleaseDefault();
            }
            break;
        default:  // thread attach and detach do nothing
            break;
    }
    return TRUE;
}
