#include "support/TestDirectory.h"

#include <random>

namespace fs = std::filesystem;

namespace keelway_test {

TestDirectory::TestDirectory(std::string tag) : m_tag(std::move(tag)) {}

TestDirectory::~TestDirectory() { Leave(); }

bool TestDirectory::Enter() {
    std::error_code error;
    m_previous = fs::current_path(error);
    if (error) return false;
    std::random_device random;
    m_path = fs::temp_directory_path(error) /
             ("keelway-" + m_tag + "-" + std::to_string(random()) + "-" + std::to_string(random()));
    if (error || !fs::create_directories(m_path, error)) return false;
    fs::current_path(m_path, error);
    if (error) {
        fs::remove_all(m_path, error);
        return false;
    }
    m_bEntered = true;
    return true;
}

void TestDirectory::Leave() {
    if (!m_bEntered) return;
    m_bEntered = false;
    std::error_code ignored;
    fs::current_path(m_previous, ignored);
    fs::remove_all(m_path, ignored);
}

}  // namespace keelway_test
