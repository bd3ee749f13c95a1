#include "tools/keelway-host/CErrorLogReader.h"

#include "platform/FileSystem.h"
#include "platform/PrivateFiles.h"

namespace keelway::host {

using keelway::platform::FileSystem;
using keelway::platform::PrivateFiles;

void CErrorLogReader::Snapshot() {
    m_mSizes.clear();
    for (const std::string& name : PrivateFiles::ListFiles(kDirectory, "")) {
        std::string bytes;
        if (PrivateFiles::ReadWholeFile(std::string(kDirectory) + FileSystem::kSeparator + name, &bytes)) {
            m_mSizes[name] = bytes.size();
        }
    }
}

bool CErrorLogReader::IsErrorLine(const std::string& line) {
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, " |") == 0) return false;
    size_t fields = 1;
    for (size_t at = line.find(" | "); at != std::string::npos; at = line.find(" | ", at + 3)) {
        ++fields;
    }
    return fields >= 7;
}

void CErrorLogReader::ReadNewLines(size_t keepErrors) {
    m_nErrorLines = 0;
    m_nThreadLines = 0;
    m_vFirstErrors.clear();
    for (const std::string& name : PrivateFiles::ListFiles(kDirectory, "")) {
        std::string bytes;
        if (!PrivateFiles::ReadWholeFile(std::string(kDirectory) + FileSystem::kSeparator + name, &bytes)) continue;
        auto before = m_mSizes.find(name);
        size_t start = before == m_mSizes.end() || before->second > bytes.size() ? 0 : before->second;
        while (start < bytes.size()) {
            size_t end = bytes.find('\n', start);
            if (end == std::string::npos) end = bytes.size();
            std::string line = bytes.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            start = end + 1;
            if (line.empty()) continue;
            if (IsErrorLine(line)) {
                ++m_nErrorLines;
                if (m_vFirstErrors.size() < keepErrors) m_vFirstErrors.push_back(line);
            } else {
                ++m_nThreadLines;
            }
        }
    }
}

}  // namespace keelway::host
