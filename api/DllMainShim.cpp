// Keelway64.dll's attach and detach: the system's notifications call the same lifetime functions
// as the shared object's constructor and destructor on POSIX.
#include <windows.h>

#include "api/LibraryLifetime.h"
#include "mq/IQueueManager.h"

BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            KeelwayAttach();
            break;
        case DLL_PROCESS_DETACH:
            // At the process's end (reserved not null) the other threads are already gone and
            // the system reclaims everything; tearing down then could wait on locks that those
            // threads held. An unload by FreeLibrary destroys whatever still exists.
            if (reserved == nullptr) {
                KeelwayDetach();
                keelway::mq::IQueueManager::ReleaseDefault();
            }
            break;
        default:  // thread attach and detach do nothing
            break;
    }
    return TRUE;
}
