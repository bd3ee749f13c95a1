#pragma once
// The working directory of a fuzz target: <tmp>/keelway-fuzz-<pid>/g1/g2/run. The two guard
// levels above "run" must stay empty but for the way down, so a name that climbs out of its
// directory by up to three levels is caught by CheckNothingEscaped.
#include <filesystem>
#include <initializer_list>
#include <string>

namespace fuzz {

class Sandbox {
public:
    // Made on first use; the process's current directory is then "run".
    static Sandbox& Get();

    const std::filesystem::path& Run() const { return m_run; }
    // Removes everything in "run" except the names kept.
    void Clear(std::initializer_list<const char*> keep);
    // Aborts (a finding for the fuzzer) when a guard level holds anything else, or when "run"
    // holds a name other than those allowed. An allowed name ending in '*' is a prefix; one
    // starting with '*' a suffix.
    void CheckNothingEscaped(std::initializer_list<const char*> allowedInRun) const;

private:
    Sandbox();
    ~Sandbox();
    std::filesystem::path m_top;
    std::filesystem::path m_run;
};

// Aborts when the queue store at root holds anything but "queues" and "outgoing" folders of
// database files whose names are encoded queue names.
void CheckStore(const std::filesystem::path& root);

// Aborts with the text when the condition does not hold (a finding).
void Require(bool condition, const std::string& what);

}  // namespace fuzz
