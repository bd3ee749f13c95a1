#include "support/LogFileText.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace keelway_test {

std::string LogFileText::Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> LogFileText::SplitLines(const std::string& text,
                                                 const std::string& separator,
                                                 std::string* pUnterminated) {
    std::vector<std::string> lines;
    if (pUnterminated != nullptr) pUnterminated->clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            if (pUnterminated != nullptr) {
                *pUnterminated = text.substr(start);
            } else {
                lines.push_back(text.substr(start));
            }
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
    return lines;
}

std::vector<std::string> LogFileText::Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t bar = line.find(" | ", start);
        if (bar == std::string::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, bar - start));
        start = bar + 3;
    }
}

std::vector<std::string> LogFileText::FileNames(const fs::path& directory,
                                                const std::string& firstWith) {
    std::vector<std::string> names;
    std::error_code error;
    if (!fs::is_directory(directory, error)) return names;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        if (!firstWith.empty()) {
            const bool aFirst = a.find(firstWith) != std::string::npos;
            const bool bFirst = b.find(firstWith) != std::string::npos;
            if (aFirst != bFirst) return aFirst;
        }
        return a < b;
    });
    return names;
}

}  // namespace keelway_test
