#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace keelway::host {

// One recovery instance as the host configures it.
struct InstanceSpec {
    int16_t nRecoveryID = 0;
    std::string strQueuePath;   // as given: a path name or a direct format name; empty: no queue
    int16_t nTransactionKind = 1;
    std::string strText;        // instance text of the record
};

// One entity of the synchronisation.
struct EntitySpec {
    std::string strCode;  // at most 5 characters
    std::string strText;  // at most 15 characters
    int16_t nRecoveryID = 0;
};

// How the progress of a long run is shown.
enum class ProgressMode { Auto, Bar, Lines, None };

// Everything the scenario is made of, from the command line. Paths are absolute once parsed
// (relative ones are taken from the directory the program was started in).
class CHostOptions {
public:
    std::string m_strLibraryPath;
    std::vector<InstanceSpec> m_vInstances;
    int16_t m_nSendThreadCount = 2;
    int16_t m_nCompressionTechnique = 0;
    std::string m_strLogFileName = "ZAZErrorsLog.txt";
    std::vector<EntitySpec> m_vEntities;
    uint32_t m_nEntityCount = 0;  // generated entities, besides m_vEntities
    uint64_t m_nMessageCount = 10000;
    uint32_t m_nMessageSize = 1024;
    std::string m_strPayloadFile;  // one payload per line; empty: generated payloads
    uint32_t m_nHostThreads = 1;
    uint32_t m_nShareSpecific = 100;
    uint32_t m_nShareDefault = 0;
    uint32_t m_nShareNonTrans = 0;
    std::string m_strWorkDir;    // empty: the current directory
    std::string m_strStoreRoot;  // empty: the queue manager's own setting
    bool m_bCreateQueues = true;
    bool m_bPurgeQueues = false;
    uint32_t m_nForwardTimeoutS = 60;  // queues of other machines: the wait for the forwarder
    std::vector<int16_t> m_vClosedInstances;  // left closed: their messages are dropped
    bool m_bSetLogEnable = false;
    uint32_t m_nLogEnable = 1;
    bool m_bSetLogSize = false;
    uint32_t m_nLogSize = 0;
    ProgressMode m_eProgress = ProgressMode::Auto;
    std::string m_strJsonPath;  // summary as JSON: a file, or "-" for standard output
    bool m_bStatistics = false;  // the library's statistics on, read back into the summary
    int m_nShowErrorLines = 5;

    enum class ParseResult { Run, Exit, Fail };

    // Parses the command line. Run: go ahead. Exit: --help or --version was asked for and *text
    // holds the answer. Fail: a usage error, *text holds the reason.
    ParseResult Parse(int argc, char** argv, std::string* text);

    // The send-route shares as one text, for the summary.
    std::string MixText() const;

private:
    bool Finish(std::string* error);
    // The library to load: --library, else the one installed beside this program; absolute.
    bool ResolveLibraryPath(const std::string& cwd, std::string* error);
    std::string VersionText();
};

}  // namespace keelway::host
