// keelway-host: a host simulator that loads libkeelway.so and drives it end to end.
#include <string>

#include "platform/Environment.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessPaths.h"
#include "platform/StandardStreams.h"
#include "tools/keelway-host/CBodyDecoder.h"
#include "tools/keelway-host/CErrorLogReader.h"
#include "tools/keelway-host/CHostOptions.h"
#include "tools/keelway-host/CHostScenario.h"
#include "tools/keelway-host/CKeelwayLibrary.h"
#include "tools/keelway-host/CPayloadSource.h"
#include "tools/keelway-host/CQueueChecker.h"
#include "tools/keelway-host/CRunSummary.h"

namespace {

using namespace keelway::host;
using keelway::platform::Environment;
using keelway::platform::PrivateFiles;
using keelway::platform::ProcessPaths;
using keelway::platform::StandardStreams;

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitSetup = 2;

int SetupError(const std::string& text) {
    StandardStreams::WriteErr("keelway-host: " + text + "\n");
    return kExitSetup;
}

int Run(int argc, char** argv) {
    CHostOptions options;
    std::string text;
    switch (options.Parse(argc, argv, &text)) {
        case CHostOptions::ParseResult::Exit: StandardStreams::WriteOut(text); return kExitPassed;
        case CHostOptions::ParseResult::Fail: return SetupError(text);
        case CHostOptions::ParseResult::Run: break;
    }

    CPayloadSource payloads(options.m_nMessageSize);
    if (!options.m_strPayloadFile.empty() &&
        !payloads.LoadFile(options.m_strPayloadFile, KEELWAY_SEND_DATA_SIZE, &text)) {
        return SetupError(text);
    }

    // The library and the host's own queue manager both read the store root from the
    // environment, so it is set before either looks.
    if (!options.m_strStoreRoot.empty() &&
        !Environment::Set(keelway::mq::CMqQueueManager::kStoreRootVariable, options.m_strStoreRoot)) {
        return SetupError("cannot set " + std::string(keelway::mq::CMqQueueManager::kStoreRootVariable));
    }
    // The library takes its log directory from the current directory when it is loaded.
    if (!options.m_strWorkDir.empty()) {
        if (!PrivateFiles::CreateDirectories(options.m_strWorkDir) ||
            !ProcessPaths::ChangeCurrentDirectory(options.m_strWorkDir)) {
            return SetupError("cannot use the working directory " + options.m_strWorkDir);
        }
    }

    CQueueChecker checker(options);
    CKeelwayLibrary library;
    CHostScenario scenario(options, library, payloads);
    if (!scenario.CheckRoutes(&text)) return SetupError(text);
    if (!checker.Prepare(&text)) return SetupError(text);

    CErrorLogReader log;
    log.Snapshot();
    if (!library.Load(options.m_strLibraryPath, &text)) return SetupError(text);

    scenario.SetDeliveryCounter(
        [](void* context) { return static_cast<CQueueChecker*>(context)->NewMessages(); }, &checker);
    if (!scenario.Run()) {
        for (const std::string& failure : scenario.Failures()) StandardStreams::WriteErr(failure + "\n");
        return kExitFailed;
    }

    const std::vector<InstanceResult> results =
        checker.Check(scenario.Accepted(), scenario.ThreadOffsets(), payloads,
                      CBodyDecoder(options.m_nCompressionTechnique));
    log.ReadNewLines(options.m_nShowErrorLines > 0 ? static_cast<size_t>(options.m_nShowErrorLines) : 0);

    const CRunSummary summary(options, scenario, results, log, checker.StoreRoot());
    StandardStreams::WriteOut(summary.Text());
    if (options.m_strJsonPath == "-") {
        StandardStreams::WriteOut(summary.Json());
    } else if (!options.m_strJsonPath.empty() &&
               !PrivateFiles::WriteWholeFile(options.m_strJsonPath, summary.Json())) {
        StandardStreams::WriteErr("keelway-host: cannot write " + options.m_strJsonPath + "\n");
        return kExitFailed;
    }
    return summary.Passed() ? kExitPassed : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
