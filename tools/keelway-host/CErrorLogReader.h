#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace keelway::host {

// Reads what the library wrote to its error log directory (ZAZLogs below the working directory)
// during the run: the sizes of the files before, the new lines after.
class CErrorLogReader {
public:
    static constexpr const char* kDirectory = "ZAZLogs";

    // Notes the size of every log file now.
    void Snapshot();
    // Reads the lines written since the snapshot: error lines (seven fields) and thread lines
    // (ending with " |"), keeping the first keepErrors error lines.
    void ReadNewLines(size_t keepErrors);

    uint64_t ErrorLines() const { return m_nErrorLines; }
    uint64_t ThreadLines() const { return m_nThreadLines; }
    const std::vector<std::string>& FirstErrors() const { return m_vFirstErrors; }

    // Error lines have seven fields separated by " | "; thread lines end with " |".
    static bool IsErrorLine(const std::string& line);

private:
    std::map<std::string, size_t> m_mSizes;  // file name -> bytes before the run
    uint64_t m_nErrorLines = 0;
    uint64_t m_nThreadLines = 0;
    std::vector<std::string> m_vFirstErrors;
};

}  // namespace keelway::host
