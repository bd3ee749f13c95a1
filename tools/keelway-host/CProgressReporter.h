#pragma once
#include <cstdint>
#include <string>

#include "tools/keelway-host/CHostConsole.h"
#include "tools/keelway-host/CHostOptions.h"

namespace keelway::host {

// Shows how far the sending has come, on standard error: a bar redrawn in place on a terminal,
// a plain line now and then otherwise. Quiet for runs that end within the first interval.
class CProgressReporter {
public:
    CProgressReporter(CHostConsole& console, ProgressMode mode, uint64_t total, const std::string& what);

    // How long the caller should wait between two Update calls.
    uint32_t IntervalMs() const { return m_bBar ? 200u : 5000u; }
    void Update(uint64_t done, uint64_t elapsedMs);
    // Ends the bar's line, if one was drawn.
    void Finish(uint64_t done, uint64_t elapsedMs);

private:
    std::string Line(uint64_t done, uint64_t elapsedMs, int width) const;

    CHostConsole& m_rConsole;
    bool m_bEnabled;
    bool m_bBar;
    bool m_bDrawn = false;
    uint64_t m_nTotal;
    std::string m_strWhat;
};

}  // namespace keelway::host
