#pragma once
#include <string>

// The exception log of the worker threads: "<cwd>/YYYYMMDDException.txt" by local date, one
// line appended per escaped exception.
class CExceptionLog {
public:
    // "HH : MM : SS | " of the local time.
    static std::string TimeText();
    // Path of today's file below the current directory; empty when the directory is unknown.
    static std::string FilePath();
    // Opens, appends the line as it is, closes. Nothing is written when it cannot be opened.
    static void AppendLine(const std::string& strLine);
};
