// The caller's cost of one logged failure (CUtilityManager::Report, with an error-log thread
// writing meanwhile) beside plain formatting and queueing of the line, and the error lines per
// second that the error-log thread writes beside plain appends of the same lines to a file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/common/CBenchRow.h"
#include "bench/common/CLatencySamples.h"
#include "bench/common/CPlainErrorLines.h"
#include "logging/CUtilityManager.h"
#include "logging/ErrorInfo.h"
#include "platform/AppendFile.h"
#include "platform/Console.h"
#include "platform/HighResolutionClock.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessPaths.h"

using keelway::bench::CBenchRow;
using keelway::bench::CLatencySamples;
using keelway::platform::HighResolutionClock;

namespace {

constexpr int64_t kCalls = 100000;
constexpr uint64_t kBacklogLines = 200000;

CLatencySamples g_report;
CLatencySamples g_plain;
keelway::bench::CPlainErrorLines g_plainLines;

void ReportFailure(benchmark::State& state) {
    g_report.Reserve(static_cast<size_t>(state.max_iterations));
    ErrorInfo rec("CSendQueue", "SendMessage");
    for (auto _ : state) {
        const uint64_t before = HighResolutionClock::Nanoseconds();
        CUtilityManager::Report(rec, -10000, -497, "MQSendMessage failed.", 3);
        g_report.Add(HighResolutionClock::Nanoseconds() - before);
    }
    g_pcUtilityManager->WaitForErrorLogIdle(60000);
}

void PlainErrorLine(benchmark::State& state) {
    g_plain.Reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        const uint64_t before = HighResolutionClock::Nanoseconds();
        g_plainLines.Append("CSendQueue", "SendMessage", "MQSendMessage failed.");
        g_plain.Add(HighResolutionClock::Nanoseconds() - before);
    }
}

[[noreturn]] void Fail(const std::string& text) {
    keelway::platform::Console::WriteStdout("keelway_log_bench: " + text + "\n");
    keelway::platform::Console::ExitProcess(2);
}

double Seconds(uint64_t start) {
    return static_cast<double>(HighResolutionClock::Nanoseconds() - start) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    std::string workdir;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--workdir=", 0) == 0) workdir = arg.substr(10);
        else rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (workdir.empty()) workdir = keelway::platform::PrivateFiles::MakeTemporaryDirectory("keelway-log-bench-");
    keelway::platform::PrivateFiles::CreateDirectories(workdir);
    if (!keelway::platform::ProcessPaths::ChangeCurrentDirectory(workdir)) Fail("cannot enter " + workdir);

    auto* manager = new CUtilityManager();
    g_pcUtilityManager = manager;
    if (manager->PrepareErrorLog().nStatus != 0) Fail("PrepareErrorLog failed");

    // Lines per second: a backlog queued while no error-log thread runs, then written by one.
    ErrorInfo rec("CSendQueue", "SendMessage");
    for (uint64_t i = 0; i < kBacklogLines; ++i) CUtilityManager::Report(rec, -10000, -497, "MQSendMessage failed.", 3);
    uint64_t start = HighResolutionClock::Nanoseconds();
    if (!manager->StartErrorLoggerThread()) Fail("cannot start the error-log thread");
    if (!manager->WaitForErrorLogIdle(600000)) Fail("the error-log thread did not write the backlog");
    const double logRate = static_cast<double>(kBacklogLines) / Seconds(start);

    // The limit: the same lines, one write each, to a file of the same directory.
    for (uint64_t i = 0; i < 1; ++i) g_plainLines.Append("CSendQueue", "SendMessage", "MQSendMessage failed.");
    std::string line = g_plainLines.FirstLine() + "\r\n";
    g_plainLines.Clear();
    keelway::platform::AppendFile plain;
    if (!plain.Open(workdir + "/ZAZLogs/plain-lines.txt")) Fail("cannot open the plain line file");
    start = HighResolutionClock::Nanoseconds();
    for (uint64_t i = 0; i < kBacklogLines; ++i) {
        if (!plain.Write(line.data(), line.size())) Fail("plain write failed");
    }
    const double plainRate = static_cast<double>(kBacklogLines) / Seconds(start);
    plain.Close();

    benchmark::RegisterBenchmark("CUtilityManager::Report", ReportFailure)->Iterations(kCalls)->UseRealTime();
    benchmark::RegisterBenchmark("PlainErrorLine", PlainErrorLine)->Iterations(kCalls)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    g_plainLines.Clear();

    CBenchRow::Print("logged failure (CUtilityManager::Report, log thread running), p50", "ns", g_report.Quantile(0.5),
                     g_plain.Quantile(0.5));
    CBenchRow::Print("logged failure (CUtilityManager::Report, log thread running), p99", "ns", g_report.Quantile(0.99),
                     g_plain.Quantile(0.99));
    CBenchRow::Print("error lines written by the error-log thread", "lines/s", logRate, plainRate);

    g_pcUtilityManager = nullptr;
    delete manager;
    benchmark::Shutdown();
    return 0;
}
