// keelway-host: a host simulator that loads libkeelway.so and drives it end to end.
#include <string>

#include "platform/PrivateFiles.h"
#include "platform/ProcessPaths.h"
#include "platform/StandardOutputCapture.h"
#include "platform/StandardStreams.h"
#include "tools/common/CToolConventions.h"
#include "tools/keelway-host/CBodyDecoder.h"
#include "tools/keelway-host/CErrorLogReader.h"
#include "tools/keelway-host/CHostConsole.h"
#include "tools/keelway-host/CHostOptions.h"
#include "tools/keelway-host/CHostQueueStore.h"
#include "tools/keelway-host/CHostScenario.h"
#include "tools/keelway-host/CKeelwayLibrary.h"
#include "tools/keelway-host/CLibraryStatistics.h"
#include "tools/keelway-host/CPayloadSource.h"
#include "tools/keelway-host/CQueueChecker.h"
#include "tools/keelway-host/CRunSummary.h"

namespace {

using namespace keelway::host;
using keelway::platform::PrivateFiles;
using keelway::platform::ProcessPaths;
using keelway::platform::StandardOutputCapture;
using keelway::platform::StandardStreams;
using keelway::tools::CToolConventions;

constexpr const char* kTool = "keelway-host";

// A usage error: an option or a combination of options that cannot make a run.
int UsageError(const std::string& text) {
    StandardStreams::WriteErr(CToolConventions::UsageLine(kTool, text));
    return CToolConventions::kExitUsage;
}

// The run could not be set up (a file, the queue store, the library).
int SetupFailure(const std::string& text) {
    StandardStreams::WriteErr(CToolConventions::ErrorLine(kTool, text));
    return CToolConventions::kExitFailure;
}

int Run(int argc, char** argv) {
    CHostOptions options;
    std::string text;
    switch (options.Parse(argc, argv, &text)) {
        case CHostOptions::ParseResult::Exit: StandardStreams::WriteOut(text); return CToolConventions::kExitOk;
        case CHostOptions::ParseResult::Fail: return UsageError(text);
        case CHostOptions::ParseResult::Run: break;
    }

    CPayloadSource payloads(options.m_nMessageSize);
    if (!options.m_strPayloadFile.empty() &&
        !payloads.LoadFile(options.m_strPayloadFile, KEELWAY_SEND_DATA_SIZE, &text)) {
        return SetupFailure(text);
    }

    if (!options.m_strStoreRoot.empty() && !CHostQueueStore::UseStoreRoot(options.m_strStoreRoot, &text)) {
        return SetupFailure(text);
    }
    // The library takes its log directory from the current directory when it is loaded.
    if (!options.m_strWorkDir.empty()) {
        if (!PrivateFiles::CreateDirectories(options.m_strWorkDir) ||
            !ProcessPaths::ChangeCurrentDirectory(options.m_strWorkDir)) {
            return SetupFailure("cannot use the working directory " + options.m_strWorkDir);
        }
    }

    // What the library prints to standard output goes to standard error, above the progress bar,
    // so that standard output holds only the summary (or, with --json -, the JSON alone).
    CHostConsole console;
    StandardOutputCapture capture;
    capture.Start(&CHostConsole::OnCapturedLine, &console);

    CQueueChecker checker(options);
    CKeelwayLibrary library;
    CHostScenario scenario(options, library, payloads, console);
    if (!scenario.CheckRoutes(&text)) return UsageError(text);
    if (!checker.Prepare(&text)) return SetupFailure(text);

    if (options.m_bStatistics) CLibraryStatistics::TurnOn();  // read when the library starts
    CErrorLogReader log;
    log.Snapshot();
    if (!library.Load(options.m_strLibraryPath, &text)) return SetupFailure(text);

    scenario.SetDeliveryCounter(
        [](void* context) { return static_cast<CQueueChecker*>(context)->NewMessages(); }, &checker);
    const bool ran = scenario.Run();
    // Messages for other machines leave through the library's forwarder, which stops when the
    // library is unloaded: it is given the time to move them to their brokers first.
    if (ran && checker.HasRemoteQueues()) {
        const uint64_t waiting = checker.WaitForForwarding(options.m_nForwardTimeoutS * 1000);
        if (waiting > 0) {
            StandardStreams::WriteErr(CToolConventions::ErrorLine(
                kTool, std::to_string(waiting) + " messages still wait in the outgoing queues after " +
                           std::to_string(options.m_nForwardTimeoutS) + " s (keelway-mq list shows why)"));
        }
    }
    // Unloaded before the capture ends: the library's last words are captured too.
    library.Unload();
    capture.Stop();
    if (!ran) {
        for (const std::string& failure : scenario.Failures()) {
            StandardStreams::WriteErr(CToolConventions::ErrorLine(kTool, failure));
        }
        return CToolConventions::kExitFailure;
    }

    const std::vector<InstanceResult> results =
        checker.Check(scenario.Accepted(), scenario.ThreadOffsets(), payloads,
                      CBodyDecoder(options.m_nCompressionTechnique));
    log.ReadNewLines(options.m_nShowErrorLines > 0 ? static_cast<size_t>(options.m_nShowErrorLines) : 0);

    CLibraryStatistics statistics;
    if (options.m_bStatistics && !statistics.Read(&text)) return SetupFailure(text);
    const CRunSummary summary(options, scenario, results, log, checker.StoreRoot(),
                              options.m_bStatistics ? &statistics : nullptr);
    if (options.m_strJsonPath == "-") {
        StandardStreams::WriteErr(summary.Text());
        StandardStreams::WriteOut(summary.Json());
    } else {
        StandardStreams::WriteOut(summary.Text());
        if (!options.m_strJsonPath.empty() && !PrivateFiles::WriteWholeFile(options.m_strJsonPath, summary.Json())) {
            StandardStreams::WriteErr(CToolConventions::ErrorLine(kTool, "cannot write " + options.m_strJsonPath));
            return CToolConventions::kExitFailure;
        }
    }
    return summary.Passed() ? CToolConventions::kExitOk : CToolConventions::kExitFailure;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
