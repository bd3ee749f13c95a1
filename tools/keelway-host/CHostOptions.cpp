#include "tools/keelway-host/CHostOptions.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "keelway/keelway.h"
#include "platform/FileSystem.h"
#include "platform/ProcessPaths.h"

namespace keelway::host {

namespace {

using keelway::platform::FileSystem;
using keelway::platform::ProcessPaths;

bool ParseInt(const std::string& text, long minimum, long maximum, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    long parsed = std::strtol(text.c_str(), &end, 10);
    if (end == nullptr || *end != '\0' || parsed < minimum || parsed > maximum) return false;
    *value = parsed;
    return true;
}

// "ID:PATH:KIND"; the path may itself hold colons ("DIRECT=OS:...").
bool ParseInstance(const std::string& text, InstanceSpec* spec, std::string* error) {
    const size_t first = text.find(':');
    const size_t last = text.rfind(':');
    if (first == std::string::npos || last == first) {
        *error = "--instance '" + text + "': expected ID:PATH:KIND";
        return false;
    }
    long id = 0;
    long kind = 0;
    if (!ParseInt(text.substr(0, first), 1, INT16_MAX, &id)) {
        *error = "--instance '" + text + "': the recovery ID must be 1 to 32767";
        return false;
    }
    if (!ParseInt(text.substr(last + 1), INT16_MIN, INT16_MAX, &kind)) {
        *error = "--instance '" + text + "': the transaction kind must be a 16-bit number";
        return false;
    }
    spec->nRecoveryID = static_cast<int16_t>(id);
    spec->nTransactionKind = static_cast<int16_t>(kind);
    spec->strQueuePath = text.substr(first + 1, last - first - 1);
    spec->strText = "Recovery " + std::to_string(id);
    return true;
}

// "CODE:RID".
bool ParseEntity(const std::string& text, EntitySpec* spec, std::string* error) {
    const size_t colon = text.rfind(':');
    long id = 0;
    if (colon == std::string::npos || colon == 0 ||
        !ParseInt(text.substr(colon + 1), 1, INT16_MAX, &id)) {
        *error = "--entity '" + text + "': expected CODE:RECOVERY_ID, the ID 1 to 32767";
        return false;
    }
    spec->strCode = text.substr(0, colon);
    if (spec->strCode.size() > 5) {
        *error = "--entity '" + text + "': the entity code holds at most 5 characters";
        return false;
    }
    spec->strText = "Entity " + spec->strCode;
    spec->nRecoveryID = static_cast<int16_t>(id);
    return true;
}

// "S:D:N" weights of the specific, default and non-transactional routes.
bool ParseMix(const std::string& text, uint32_t* specific, uint32_t* defaultShare,
              uint32_t* nonTrans, std::string* error) {
    const size_t a = text.find(':');
    const size_t b = a == std::string::npos ? std::string::npos : text.find(':', a + 1);
    long s = 0, d = 0, n = 0;
    if (b == std::string::npos || !ParseInt(text.substr(0, a), 0, 1000000, &s) ||
        !ParseInt(text.substr(a + 1, b - a - 1), 0, 1000000, &d) ||
        !ParseInt(text.substr(b + 1), 0, 1000000, &n) || s + d + n == 0) {
        *error = "--mix '" + text + "': expected SPECIFIC:DEFAULT:NONTRANS shares, not all 0";
        return false;
    }
    *specific = static_cast<uint32_t>(s);
    *defaultShare = static_cast<uint32_t>(d);
    *nonTrans = static_cast<uint32_t>(n);
    return true;
}

std::string Absolute(const std::string& path, const std::string& base) {
    if (path.empty() || ProcessPaths::IsAbsolute(path) || path == "-") return path;
    return base + FileSystem::kSeparator + path;
}

}  // namespace

CHostOptions::ParseResult CHostOptions::Parse(int argc, char** argv, std::string* text) {
    CLI::App app{
        "keelway-host: drives " KEELWAY_LIBRARY_NAME " the way an order-management host does.\n"
        "It creates the instances' queues when missing, starts the error-log thread, initialises,\n"
        "synchronises, starts, opens every instance's queue (state 2), sends from the host\n"
        "threads, stops, reads the queues back and prints a summary. Exit code 0 when every\n"
        "accepted message is in its queue with the right body and every call succeeded; 1 when\n"
        "not, or when the run could not be set up (library, queue store, files); 2 for a usage\n"
        "error. Manual: keelway-host(1).",
        "keelway-host"};
    app.get_formatter()->column_width(34);
    // A value given twice: the later one counts, so a script's defaults can be overridden.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    std::vector<std::string> instances;
    std::vector<std::string> entities;
    std::vector<long> closed;
    std::string mix = "100:0:0";
    std::string progress = "auto";

    app.add_option("--library", m_strLibraryPath,
                   KEELWAY_LIBRARY_NAME " to load (default: the one installed beside this program)")
        ->type_name("PATH");
    app.add_option("-i,--instance", instances,
                   "recovery instance ID:PATH:KIND, repeatable, at most 5 used by the library;\n"
                   "PATH is a queue path name (.\\private$\\rec1, sent as DIRECT=OS:<path>) or a\n"
                   "direct format name; KIND 1 transactional, 0 non-transactional\n"
                   "(default: 1:.\\private$\\keelway_rec1:1 2:.\\private$\\keelway_rec2:1\n"
                   "3:.\\private$\\keelway_rec3:0)")
        ->type_name("ID:PATH:KIND")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("-t,--send-threads", m_nSendThreadCount, "send threads, 1 to 5")
        ->capture_default_str()
        ->check(CLI::Range(1, static_cast<int>(KEELWAY_MAX_SEND_THREADS)))
        ->type_name("N");
    app.add_option("-c,--technique", m_nCompressionTechnique,
                   "compression technique: 0 unchanged, 2 zlib stream")
        ->capture_default_str()
        ->check(CLI::IsMember({0, 2}))
        ->type_name("N");
    app.add_option("--log-file", m_strLogFileName, "error log file name (at most 25 characters)")
        ->capture_default_str()
        ->type_name("NAME");
    CLI::Option* logEnableOption =
        app.add_option("--log-enable", m_nLogEnable, "SetErrorLogDrainerEnableKW value (default: not called)")
            ->check(CLI::Range(0u, UINT32_MAX))
            ->type_name("N");
    CLI::Option* logSizeOption =
        app.add_option("--log-size", m_nLogSize, "SetErrorLogDrainerFileSizeKW value in bytes (default: not called)")
            ->check(CLI::Range(0u, UINT32_MAX))
            ->type_name("BYTES");
    app.add_option("-e,--entity", entities, "entity CODE:RECOVERY_ID, repeatable")
        ->type_name("CODE:ID")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--entities", m_nEntityCount,
                   "generated entities E0001.. spread over the instances, at most 9999 (default: one per\n"
                   "instance)")
        ->check(CLI::Range(0, 9999))
        ->type_name("N");
    app.add_option("-n,--messages", m_nMessageCount, "messages to send in all, 1 or more")->capture_default_str()
        ->check(CLI::Range(uint64_t{1}, UINT64_MAX))
        ->type_name("N");
    app.add_option("-s,--size", m_nMessageSize, "payload size in bytes, 1 to 5161")
        ->capture_default_str()
        ->type_name("BYTES");
    app.add_option("--payload-file", m_strPayloadFile,
                   "payloads, one a line (empty lines skipped), used in turn instead of generated ones")
        ->type_name("FILE");
    app.add_option("-T,--host-threads", m_nHostThreads, "host threads that call SendToKeelway, 1 to 256")
        ->capture_default_str()
        ->check(CLI::Range(1, 256))
        ->type_name("N");
    app.add_option("-m,--mix", mix,
                   "route shares SPECIFIC:DEFAULT:NONTRANS: specific (10207, instances in turn),\n"
                   "default (10209, last transactional instance), non-transactional (10213, last\n"
                   "non-transactional instance)")
        ->capture_default_str()
        ->type_name("S:D:N");
    app.add_option("-w,--workdir", m_strWorkDir,
                   "working directory of the run: the library writes ZAZLogs/ and its exception log\n"
                   "there (created when missing; default: the current directory)")
        ->type_name("DIR");
    app.add_option("--store-root", m_strStoreRoot,
                   "queue store root (sets KEELWAY_MQ_ROOT; default: the queue manager's own)")
        ->type_name("DIR");
    app.add_flag("--no-create", [this](int64_t) { m_bCreateQueues = false; },
                 "do not create missing queues");
    app.add_flag("--purge", m_bPurgeQueues, "empty the instances' queues before the run");
    app.add_option("--forward-timeout", m_nForwardTimeoutS,
                   "queues of other machines: seconds to wait after the stop for the forwarder to move\n"
                   "every message to its broker")
        ->capture_default_str()
        ->check(CLI::Range(0, 86400))
        ->type_name("SECONDS");
    app.add_option("--closed", closed,
                   "leave this instance's queue closed (repeatable): its messages are dropped by the\n"
                   "library, so the run fails; a failure drill")
        ->type_name("ID")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--progress", progress, "auto, bar, lines or none (auto: a bar on a terminal)")
        ->capture_default_str()
        ->type_name("MODE");
    app.add_option("--json", m_strJsonPath,
                   "also write the summary as JSON to FILE ('-': standard output, which then holds the\n"
                   "JSON alone; the summary goes to standard error)")
        ->type_name("FILE");
    app.add_flag("--stats", m_bStatistics,
                 "turn the library's statistics on for the run (one snapshot at the stop, unless\n"
                 "KEELWAY_STATS_INTERVAL_MS sets an interval) and show per instance its delivery\n"
                 "latency and drop reasons; the run fails when its counts disagree with the queues");
    app.add_option("--show-errors", m_nShowErrorLines, "new error lines to print in the summary")
        ->capture_default_str()
        ->check(CLI::Range(0, 1000000))
        ->type_name("N");
    bool version = false;
    app.add_flag("--version", version, "print the versions of this program and of the library it loads");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        *text = app.help();
        return ParseResult::Exit;
    } catch (const CLI::ParseError& e) {
        *text = e.what();
        return ParseResult::Fail;
    }
    if (version) {
        *text = VersionText();
        return ParseResult::Exit;
    }

    for (const auto& item : instances) {
        InstanceSpec spec;
        if (!ParseInstance(item, &spec, text)) return ParseResult::Fail;
        m_vInstances.push_back(spec);
    }
    for (const auto& item : entities) {
        EntitySpec spec;
        if (!ParseEntity(item, &spec, text)) return ParseResult::Fail;
        m_vEntities.push_back(spec);
    }
    for (long id : closed) {
        if (id < 1 || id > INT16_MAX) {
            *text = "--closed " + std::to_string(id) + ": a recovery ID is 1 to 32767";
            return ParseResult::Fail;
        }
        m_vClosedInstances.push_back(static_cast<int16_t>(id));
    }
    if (!ParseMix(mix, &m_nShareSpecific, &m_nShareDefault, &m_nShareNonTrans, text)) {
        return ParseResult::Fail;
    }
    if (progress != "auto" && progress != "bar" && progress != "lines" && progress != "none") {
        *text = "--progress: auto, bar, lines or none";
        return ParseResult::Fail;
    }
    m_eProgress = progress == "bar"     ? ProgressMode::Bar
                  : progress == "lines" ? ProgressMode::Lines
                  : progress == "none"  ? ProgressMode::None
                                        : ProgressMode::Auto;
    m_bSetLogEnable = logEnableOption->count() > 0;
    m_bSetLogSize = logSizeOption->count() > 0;
    return Finish(text) ? ParseResult::Run : ParseResult::Fail;
}

bool CHostOptions::Finish(std::string* error) {
    if (m_vInstances.empty()) {
        m_vInstances.push_back({1, ".\\private$\\keelway_rec1", 1, "Recovery 1"});
        m_vInstances.push_back({2, ".\\private$\\keelway_rec2", 1, "Recovery 2"});
        m_vInstances.push_back({3, ".\\private$\\keelway_rec3", 0, "Recovery 3"});
    }
    if (m_nMessageSize < 1 || m_nMessageSize > KEELWAY_SEND_DATA_SIZE) {
        *error = "--size: 1 to " + std::to_string(KEELWAY_SEND_DATA_SIZE) + " bytes";
        return false;
    }
    if (m_nHostThreads < 1 || m_nHostThreads > 256) {
        *error = "--host-threads: 1 to 256";
        return false;
    }
    if (m_vInstances.size() > KEELWAY_MAX_INSTANCES) {
        *error = "at most " + std::to_string(KEELWAY_MAX_INSTANCES) + " instances fit the record";
        return false;
    }
    for (const auto& instance : m_vInstances) {
        if (instance.strQueuePath.size() > 256) {
            *error = "queue path longer than 256 characters: " + instance.strQueuePath;
            return false;
        }
    }
    if (m_strLogFileName.size() > 25) {
        *error = "--log-file: at most 25 characters";
        return false;
    }

    std::string cwd;
    if (!FileSystem::CurrentDirectory(cwd)) {
        *error = "cannot read the current directory";
        return false;
    }
    if (!ResolveLibraryPath(cwd, error)) return false;
    m_strPayloadFile = Absolute(m_strPayloadFile, cwd);
    m_strWorkDir = Absolute(m_strWorkDir, cwd);
    m_strStoreRoot = Absolute(m_strStoreRoot, cwd);
    m_strJsonPath = Absolute(m_strJsonPath, cwd);
    return true;
}

bool CHostOptions::ResolveLibraryPath(const std::string& cwd, std::string* error) {
    if (m_strLibraryPath.empty()) {
        const std::string program = ProcessPaths::ExecutablePath();
        if (program.empty()) {
            *error = "cannot tell where this program lives; give --library";
            return false;
        }
        // Installed: the libdir relative to the bindir; in the build tree: ../lib.
        const std::string dir = ProcessPaths::DirectoryOf(program);
        m_strLibraryPath = dir + "/" KEELWAY_HOST_LIBDIR "/" KEELWAY_LIBRARY_FILE;
        if (!FileSystem::Exists(m_strLibraryPath)) m_strLibraryPath = dir + "/../lib/" KEELWAY_LIBRARY_FILE;
    }
    m_strLibraryPath = Absolute(m_strLibraryPath, cwd);
    return true;
}

std::string CHostOptions::VersionText() {
    std::string text = "keelway-host " KEELWAY_VERSION;
    std::string cwd, error;
    if (!FileSystem::CurrentDirectory(cwd) || !ResolveLibraryPath(cwd, &error)) return text + "\n";
    // The library's version is the one in its file name, libkeelway.so.<version>.
    std::error_code failed;
    const std::filesystem::path real = std::filesystem::canonical(m_strLibraryPath, failed);
    const std::string name = failed ? std::string() : real.filename().string();
    const std::string prefix = "libkeelway.so.";
    if (name.compare(0, prefix.size(), prefix) == 0) {
        return text + " (libkeelway " + name.substr(prefix.size()) + ": " + real.string() + ")\n";
    }
    return text + " (library " + m_strLibraryPath + (failed ? ": not found" : ", version unknown") + ")\n";
}

std::string CHostOptions::MixText() const {
    return std::to_string(m_nShareSpecific) + ":" + std::to_string(m_nShareDefault) + ":" +
           std::to_string(m_nShareNonTrans);
}

}  // namespace keelway::host
