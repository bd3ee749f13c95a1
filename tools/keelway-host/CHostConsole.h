#pragma once
#include <string>

#include "platform/CriticalSection.h"

namespace keelway::host {

// Standard error of the simulator, shared by the progress reporter (main thread) and the lines
// the library prints (the capture's thread): a line written while a progress bar is drawn goes
// above the bar, which is drawn again below it.
class CHostConsole {
public:
    // One line (without its line end).
    void WriteLine(const std::string& line);
    // Draws the bar in place of the one drawn before.
    void DrawBar(const std::string& bar);
    // Leaves the bar where it is and moves below it.
    void EndBar();

    // The capture's line handler: context is the console.
    static void OnCapturedLine(void* context, const std::string& line);

private:
    keelway::platform::CriticalSection m_csConsole;  // guards m_strBar and the writes
    std::string m_strBar;                           // the bar on screen now; empty: none
};

}  // namespace keelway::host
