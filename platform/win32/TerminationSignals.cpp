#include "platform/TerminationSignals.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace keelway::platform {

// The console's control events stand for the signals: Ctrl+C for SIGINT; Ctrl+Break, closing the
// console, logoff and shutdown for SIGTERM. The handler runs on a thread of the system's and only
// hands the event over.

namespace {

HANDLE g_event = nullptr;             // auto-reset: one request, one Wait
std::atomic<int> g_pending{0};        // the signal number of the request not yet waited for

BOOL WINAPI OnControl(DWORD kind) {
    g_pending.store(kind == CTRL_C_EVENT ? SIGINT : SIGTERM);
    ::SetEvent(g_event);
    return TRUE;  // taken: the process is not ended by the default handler
}

}  // namespace

bool TerminationSignals::Block() {
    if (g_event == nullptr) g_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return g_event != nullptr && ::SetConsoleCtrlHandler(&OnControl, TRUE) != 0;
}

int TerminationSignals::Wait(uint32_t timeoutMs) {
    if (g_event == nullptr || ::WaitForSingleObject(g_event, timeoutMs) != WAIT_OBJECT_0) return 0;
    return g_pending.exchange(0);
}

}  // namespace keelway::platform
