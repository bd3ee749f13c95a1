#include "bench/common/CPlainErrorLines.h"

#include <cstdio>

#include "platform/Clock.h"
#include "platform/ScopedLock.h"

namespace keelway::bench {

void CPlainErrorLines::Append(const char* szClass, const char* szFunction, const char* szMessage) {
    const platform::LocalTime now = platform::Clock::Now();
    auto line = std::make_unique<Line>();
    std::snprintf(line->szText, sizeof(line->szText), "%02d : %02d : %02d | %s | %s | %.48s | %.48s | %s | %.256s",
                  now.hour, now.minute, now.second, "Error occured.", "", szClass, szFunction, "Normal Severity",
                  szMessage);
    platform::ScopedLock lock(m_csLines);
    m_lines.push_back(std::move(line));
}

std::string CPlainErrorLines::FirstLine() {
    platform::ScopedLock lock(m_csLines);
    return m_lines.empty() ? std::string() : std::string(m_lines.front()->szText);
}

void CPlainErrorLines::Clear() {
    platform::ScopedLock lock(m_csLines);
    m_lines.clear();
}

}  // namespace keelway::bench
