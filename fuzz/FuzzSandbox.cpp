#include "FuzzSandbox.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/ChildProcess.h"

namespace fuzz {

namespace fs = std::filesystem;

namespace {

bool Matches(const std::string& name, const char* pattern) {
    std::string p(pattern);
    if (!p.empty() && p.back() == '*') return name.compare(0, p.size() - 1, p, 0, p.size() - 1) == 0;
    if (!p.empty() && p.front() == '*') {
        return name.size() >= p.size() - 1 &&
               name.compare(name.size() - (p.size() - 1), p.size() - 1, p, 1, p.size() - 1) == 0;
    }
    return name == p;
}

void RequireOnly(const fs::path& dir, const std::string& only) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        Require(entry.path().filename() == only,
                "written outside its directory: " + entry.path().string());
    }
}

}  // namespace

void Require(bool condition, const std::string& what) {
    if (condition) return;
    std::fprintf(stderr, "FUZZ FINDING: %s\n", what.c_str());
    std::abort();
}

Sandbox& Sandbox::Get() {
    static Sandbox sandbox;
    return sandbox;
}

Sandbox::Sandbox() {
    m_top = fs::temp_directory_path() /
            ("keelway-fuzz-" + std::to_string(keelway::platform::ChildProcess::CurrentProcessId()));
    std::error_code ec;
    fs::remove_all(m_top, ec);
    m_run = m_top / "g1" / "g2" / "run";
    fs::create_directories(m_run);
    fs::current_path(m_run);
}

Sandbox::~Sandbox() {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(m_top, ec);
}

void Sandbox::Clear(std::initializer_list<const char*> keep) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_run, ec)) {
        const std::string name = entry.path().filename().string();
        bool kept = false;
        for (const char* k : keep) kept = kept || name == k;
        if (!kept) fs::remove_all(entry.path(), ec);
    }
}

void Sandbox::CheckNothingEscaped(std::initializer_list<const char*> allowedInRun) const {
    RequireOnly(m_top, "g1");
    RequireOnly(m_top / "g1", "g2");
    RequireOnly(m_top / "g1" / "g2", "run");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_run, ec)) {
        const std::string name = entry.path().filename().string();
        bool allowed = false;
        for (const char* a : allowedInRun) allowed = allowed || Matches(name, a);
        Require(allowed, "unexpected file in the working directory: " + name);
    }
}

void CheckStore(const fs::path& root) {
    std::error_code ec;
    for (const auto& folder : fs::directory_iterator(root, ec)) {
        const std::string name = folder.path().filename().string();
        Require(folder.is_directory() && (name == "queues" || name == "outgoing"),
                "unexpected entry in the queue store: " + folder.path().string());
        for (const auto& file : fs::directory_iterator(folder.path(), ec)) {
            const std::string f = file.path().filename().string();
            Require(file.is_regular_file(), "not a file in the queue store: " + file.path().string());
            const size_t dot = f.find(".db");
            Require(dot != std::string::npos && dot > 0, "not a database file: " + f);
            for (size_t i = 0; i < dot; ++i) {
                const char c = f[i];
                const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                                   c == '-' || c == '%' || (c >= 'A' && c <= 'F');
                Require(plain, "queue file name not encoded: " + f);
            }
        }
    }
}

}  // namespace fuzz
