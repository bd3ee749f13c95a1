#include "tools/keelway-host/CHostConsole.h"

#include "platform/ScopedLock.h"
#include "platform/StandardStreams.h"

namespace keelway::host {

using keelway::platform::ScopedLock;
using keelway::platform::StandardStreams;

namespace {
const char kClearLine[] = "\r\033[K";
}

void CHostConsole::WriteLine(const std::string& line) {
    ScopedLock lock(m_csConsole);
    if (m_strBar.empty()) {
        StandardStreams::WriteErr(line + "\n");
    } else {
        StandardStreams::WriteErr(kClearLine + line + "\n" + m_strBar);
    }
}

void CHostConsole::DrawBar(const std::string& bar) {
    ScopedLock lock(m_csConsole);
    m_strBar = bar;
    StandardStreams::WriteErr("\r" + bar);
}

void CHostConsole::EndBar() {
    ScopedLock lock(m_csConsole);
    if (m_strBar.empty()) return;
    m_strBar.clear();
    StandardStreams::WriteErr("\n");
}

void CHostConsole::OnCapturedLine(void* context, const std::string& line) {
    static_cast<CHostConsole*>(context)->WriteLine(line);
}

}  // namespace keelway::host
