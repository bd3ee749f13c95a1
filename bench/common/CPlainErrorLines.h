#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "platform/CriticalSection.h"

namespace keelway::bench {

// What one error line needs at least on the failing thread: the local time read, the line
// formatted into a new item of the error logger's line size, the item appended to a locked
// deque. The limit of a logged failure's cost to its caller.
class CPlainErrorLines {
public:
    static constexpr size_t kLineBytes = 512;

    void Append(const char* szClass, const char* szFunction, const char* szMessage);
    // The text of the first line (empty when none), for writing the same lines elsewhere.
    std::string FirstLine();
    void Clear();

private:
    struct Line {
        char szText[kLineBytes];
    };
    platform::CriticalSection m_csLines;
    std::deque<std::unique_ptr<Line>> m_lines;  // guarded by m_csLines
};

}  // namespace keelway::bench
