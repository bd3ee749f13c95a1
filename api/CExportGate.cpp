#include "api/CExportGate.h"

#include "platform/AutoResetEvent.h"

namespace {

CExportGate g_cExportGate;  // constant-initialised, trivially destroyed

}  // namespace

bool CExportGate::Enter() {
    if ((m_nState.fetch_add(1) & kClosed) == 0) return true;
    Leave();
    return false;
}

void CExportGate::Leave() { m_nState.fetch_sub(1); }

bool CExportGate::Close() {
    if ((m_nState.fetch_or(kClosed) & kClosed) != 0) return false;
    // The calls inside are short (one send, one state change); a teardown may look every
    // millisecond, and a leaving call then needs to signal nothing.
    keelway::platform::AutoResetEvent pause;
    while (m_nState.load() != kClosed) pause.Wait(1);
    return true;
}

void CExportGate::Open() { m_nState.fetch_and(~kClosed); }

CExportGate& ExportGate() { return g_cExportGate; }
