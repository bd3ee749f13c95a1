#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace keelway_test {

// Reading back what the program wrote to its log files.
class LogFileText {
public:
    // The whole file, byte for byte; empty when it cannot be read.
    static std::string Read(const std::filesystem::path& path);

    // The lines of text, each without its separator. A last piece without a separator is a
    // line of its own, or, when pUnterminated is given, is put there instead.
    static std::vector<std::string> SplitLines(const std::string& text,
                                               const std::string& separator = "\r\n",
                                               std::string* pUnterminated = nullptr);

    // "a | b | c" -> {"a", "b", "c"}.
    static std::vector<std::string> Fields(const std::string& line);

    // The names of the files in directory, sorted, those holding firstWith (when given) first;
    // none when the directory does not exist.
    static std::vector<std::string> FileNames(const std::filesystem::path& directory,
                                              const std::string& firstWith = "");
};

}  // namespace keelway_test
