#pragma once
#include <filesystem>
#include <string>

namespace keelway_test {

// A fresh directory below the system's temporary one that a test works in: Enter creates it
// and makes it the current directory, Leave goes back and removes it with all it holds.
class TestDirectory {
public:
    explicit TestDirectory(std::string tag);  // the name is "keelway-<tag>-<random>-<random>"
    ~TestDirectory();
    TestDirectory(const TestDirectory&) = delete;
    TestDirectory& operator=(const TestDirectory&) = delete;

    bool Enter();
    void Leave();
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::string m_tag;
    std::filesystem::path m_path;
    std::filesystem::path m_previous;
    bool m_bEntered = false;
};

}  // namespace keelway_test
