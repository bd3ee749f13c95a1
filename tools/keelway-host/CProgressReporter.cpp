#include "tools/keelway-host/CProgressReporter.h"

#include <cstdio>

#include "platform/Terminal.h"

namespace keelway::host {

using keelway::platform::Terminal;

CProgressReporter::CProgressReporter(CHostConsole& console, ProgressMode mode, uint64_t total,
                                     const std::string& what)
    : m_rConsole(console), m_nTotal(total), m_strWhat(what) {
    const bool terminal = Terminal::IsTerminal(Terminal::Stream::Err);
    m_bEnabled = mode != ProgressMode::None;
    m_bBar = mode == ProgressMode::Bar || (mode == ProgressMode::Auto && terminal);
}

std::string CProgressReporter::Line(uint64_t done, uint64_t elapsedMs, int width) const {
    const double fraction = m_nTotal == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(m_nTotal);
    const double rate = elapsedMs == 0 ? 0.0 : static_cast<double>(done) * 1000.0 / static_cast<double>(elapsedMs);
    char tail[160];
    std::snprintf(tail, sizeof(tail), " %3d%% %llu/%llu %s, %.0f/s", static_cast<int>(fraction * 100.0),
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(m_nTotal),
                  m_strWhat.c_str(), rate);
    if (width <= 0) return std::string("progress:") + tail;
    const int barWidth = width - static_cast<int>(std::string(tail).size()) - 3;
    std::string bar = "[";
    if (barWidth > 0) {
        const int filled = static_cast<int>(fraction * barWidth);
        bar.append(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(barWidth - filled), '.');
    }
    return bar + "]" + tail;
}

void CProgressReporter::Update(uint64_t done, uint64_t elapsedMs) {
    if (!m_bEnabled) return;
    if (m_bBar) {
        const int columns = Terminal::Columns(Terminal::Stream::Err);
        m_rConsole.DrawBar(Line(done, elapsedMs, columns > 100 ? 100 : columns - 1));
        m_bDrawn = true;
    } else {
        m_rConsole.WriteLine(Line(done, elapsedMs, 0));
        m_bDrawn = true;
    }
}

void CProgressReporter::Finish(uint64_t done, uint64_t elapsedMs) {
    if (!m_bEnabled || !m_bDrawn) return;
    Update(done, elapsedMs);
    if (m_bBar) m_rConsole.EndBar();
}

}  // namespace keelway::host
