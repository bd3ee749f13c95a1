// What the library's statistics cost the host: the same run (five instances, five send threads,
// 1 KB messages from one host thread back to back, then the stop that delivers them) with
// statistics written every second and without, in alternating rounds. Rows: the host's call p99
// with statistics against without (target at most 1.05), and the end-to-end rate with against
// without (target at least 0.97).
#include <algorithm>
#include <string>
#include <vector>

#include "bench/common/CBenchRow.h"
#include "bench/common/CKeelwaySession.h"
#include "bench/common/CLatencySamples.h"
#include "platform/Console.h"
#include "platform/Environment.h"
#include "platform/HighResolutionClock.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessPaths.h"
#include "tools/keelway-host/CPayloadSource.h"

using keelway::bench::CBenchRow;
using keelway::bench::CKeelwaySession;
using keelway::bench::CLatencySamples;
using keelway::platform::Environment;
using keelway::platform::HighResolutionClock;

namespace {

constexpr int kInstances = 5;
constexpr int kRoundsPerSide = 5;

void Fail(const std::string& text) {
    keelway::platform::Console::WriteStdout("keelway_statistics_bench: " + text + "\n");
    keelway::platform::Console::ExitProcess(2);
}

// One run: its calls' latencies go to samples; returns the messages delivered a second, from the
// first call to the end of the stop.
double Run(const CKeelwaySession::Settings& settings, bool statistics, int64_t messages, CLatencySamples& samples) {
    if (statistics) {
        Environment::Set("KEELWAY_STATS_INTERVAL_MS", "1000");
    } else {
        Environment::Unset("KEELWAY_STATS_INTERVAL_MS");
    }
    CKeelwaySession session;
    std::string error;
    if (!session.Begin(settings, &error)) Fail(error);
    keelway::host::CPayloadSource payloads(1024);
    std::vector<SendToKeelwayMsg> records(kInstances);
    for (int i = 0; i < kInstances; ++i) {
        std::string payload;
        payloads.Payload(0, 0, static_cast<uint64_t>(i), &payload);
        CKeelwaySession::FillSend(records[static_cast<size_t>(i)], static_cast<int16_t>(i + 1), payload.data(),
                                  static_cast<uint32_t>(payload.size()));
    }
    const uint64_t start = HighResolutionClock::Nanoseconds();
    for (int64_t n = 0; n < messages; ++n) {
        const uint64_t before = HighResolutionClock::Nanoseconds();
        if (session.Send(records[static_cast<size_t>(n % kInstances)]) != 0) Fail("a send was refused");
        samples.Add(HighResolutionClock::Nanoseconds() - before);
    }
    if (!session.End(&error)) Fail(error);
    const double seconds = static_cast<double>(HighResolutionClock::Nanoseconds() - start) / 1e9;
    return static_cast<double>(messages) / seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // --library=PATH, --workdir=DIR (its store below it), --messages=N (per run).
    CKeelwaySession::Settings settings;
    settings.strLibraryPath = CKeelwaySession::DefaultLibraryPath();
    std::string workdir;
    int64_t messages = 50000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--library=", 0) == 0) settings.strLibraryPath = arg.substr(10);
        else if (arg.rfind("--workdir=", 0) == 0) workdir = arg.substr(10);
        else if (arg.rfind("--messages=", 0) == 0) messages = std::stoll(arg.substr(11));
        else Fail("unknown argument " + arg);
    }
    if (workdir.empty()) workdir = keelway::platform::PrivateFiles::MakeTemporaryDirectory("keelway-stats-bench-");
    keelway::platform::PrivateFiles::CreateDirectories(workdir);
    settings.strStoreRoot = workdir + "/store";
    if (!keelway::platform::ProcessPaths::ChangeCurrentDirectory(workdir)) Fail("cannot enter " + workdir);
    settings.nInstances = kInstances;
    settings.nSendThreads = kInstances;

    CLatencySamples with(static_cast<size_t>(messages * kRoundsPerSide));
    CLatencySamples without(static_cast<size_t>(messages * kRoundsPerSide));
    std::vector<double> rateWith, rateWithout;
    for (int round = 0; round < kRoundsPerSide; ++round) {
        rateWithout.push_back(Run(settings, false, messages, without));
        rateWith.push_back(Run(settings, true, messages, with));
    }
    Environment::Unset("KEELWAY_STATS_INTERVAL_MS");
    CBenchRow::Print("SendToKeelway 1024 B, 1 host thread, burst, statistics every second against none, p99", "ns",
                     with.Quantile(0.99), without.Quantile(0.99), 1.05);
    CBenchRow::Print("end to end 1024 B, 5 instances, statistics every second against none (median of " +
                         std::to_string(kRoundsPerSide) + " runs)",
                     "msg/s", Median(rateWith), Median(rateWithout), 0.97, CBenchRow::Goal::AtLeast);
    return 0;
}
