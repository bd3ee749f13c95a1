// The host's cost of one SendToKeelway call (64 B, 1 KB, 5 KB from 1, 4 and 8 host threads)
// while the send threads deliver, beside a plain copy of the data appended to a locked deque:
// in a burst (calls as fast as they go, the stores grow) beside the copy and append alone; paced
// (the stores stay short, so most calls wake a sleeping send thread) beside the copy and append
// that also wakes a sleeping taker thread;
// the export gate that every call passes (enter and leave, from the same threads) beside the
// whole call; and the cost of a send the validator refuses (a logged failure) beside plain formatting and
// queueing of the same number of error lines. libkeelway.so is loaded with dlopen, five
// instances, five send threads, technique 0, every queue open. Every run, of the library or of a
// limit, starts once the library has delivered what the runs before it sent.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/CExportGate.h"
#include "bench/common/CBenchRow.h"
#include "bench/common/CKeelwaySession.h"
#include "bench/common/CLatencySamples.h"
#include "bench/common/CPlainCopyQueue.h"
#include "bench/common/CPlainErrorLines.h"
#include "platform/AutoResetEvent.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/CriticalSection.h"
#include "platform/HighResolutionClock.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessPaths.h"
#include "platform/ScopedLock.h"
#include "tools/keelway-host/CPayloadSource.h"

using keelway::bench::CBenchRow;
using keelway::bench::CKeelwaySession;
using keelway::bench::CLatencySamples;
using keelway::bench::CPlainCopyQueue;
using keelway::platform::HighResolutionClock;
using keelway::platform::ScopedLock;

namespace {

constexpr int kInstances = 5;
constexpr int64_t kCallsPerRun = 80000;  // split over the run's threads
// Paced runs: the host offers this many messages per second in all, well below what the send
// threads deliver, so the stores stay short; a burst run calls as fast as it can, and the stores
// grow while it lasts.
constexpr double kPacedRate = 20000;
constexpr int64_t kPacedCallsPerRun = 40000;
constexpr int64_t kRefusedCalls = 20000;
const uint32_t kSizes[] = {64, 1024, 5120};
const int kThreadCounts[] = {1, 4, 8};

CKeelwaySession g_session;
CPlainCopyQueue g_plainQueues[kInstances];  // takers run during the paced runs only
keelway::platform::CriticalSection g_csSamples;
std::map<std::string, CLatencySamples> g_samples;  // run name -> every thread's latencies

void Keep(const std::string& name, const CLatencySamples& samples) {
    ScopedLock lock(g_csSamples);
    g_samples[name].Append(samples);
}

std::string RunName(const char* what, uint32_t size, int threads) {
    return std::string(what) + "/" + std::to_string(size) + "/" + std::to_string(threads);
}

// One record per instance, so the loop only picks one: a host keeps its records filled.
std::vector<std::unique_ptr<SendToKeelwayMsg>> Records(uint32_t size, int thread) {
    keelway::host::CPayloadSource payloads(size);
    std::vector<std::unique_ptr<SendToKeelwayMsg>> records;
    for (int i = 0; i < kInstances; ++i) {
        std::string payload;
        payloads.Payload(static_cast<uint32_t>(thread), 0, static_cast<uint64_t>(i), &payload);
        records.emplace_back(new SendToKeelwayMsg);
        CKeelwaySession::FillSend(*records.back(), static_cast<int16_t>(i + 1), payload.data(),
                                  static_cast<uint32_t>(payload.size()));
    }
    return records;
}

// Spaces the calls of each thread so that all threads together offer rate calls per second
// (0: no pacing). Spins on the clock, so the thread stays on its processor.
class CPacer {
public:
    CPacer(double rate, int thread, int threads)
        : m_nInterval(rate > 0 ? static_cast<uint64_t>(1e9 * threads / rate) : 0),
          m_nDue(HighResolutionClock::Nanoseconds() + m_nInterval * static_cast<uint64_t>(thread) /
                                                          static_cast<uint64_t>(threads)) {}
    void Wait() {
        if (m_nInterval == 0) return;
        while (HighResolutionClock::Nanoseconds() < m_nDue) {
        }
        m_nDue += m_nInterval;
    }

private:
    const uint64_t m_nInterval;
    uint64_t m_nDue;
};

// Messages the library accepted in the runs so far, and what its queues held before the first.
std::atomic<uint64_t> g_nAccepted{0};
uint64_t g_nQueuedBefore = 0;

// Before every run: the library has delivered what the runs before sent, so that its send threads
// and commits do not share the machine with the run (a burst leaves a backlog that takes a while).
void WaitForDelivery(const benchmark::State&) {
    keelway::platform::AutoResetEvent pause;
    while (g_session.QueuedMessages() < g_nQueuedBefore + g_nAccepted.load()) pause.Wait(5);
}

// After every run of the limit, outside its threads.
void ClearPlainQueues(const benchmark::State&) {
    for (auto& queue : g_plainQueues) queue.Clear();
}

std::string Mode(double rate) { return rate > 0 ? "paced" : "burst"; }

void SendToKeelwayCall(benchmark::State& state, uint32_t size, double rate) {
    auto records = Records(size, state.thread_index());
    CLatencySamples samples(static_cast<size_t>(state.max_iterations));
    int next = state.thread_index() % kInstances;
    int64_t refused = 0;
    CPacer pacer(rate, state.thread_index(), state.threads());
    for (auto _ : state) {
        pacer.Wait();
        const SendToKeelwayMsg& record = *records[static_cast<size_t>(next)];
        next = next + 1 == kInstances ? 0 : next + 1;
        const uint64_t before = HighResolutionClock::Nanoseconds();
        const int16_t result = g_session.Send(record);
        samples.Add(HighResolutionClock::Nanoseconds() - before);
        if (result != 0) ++refused;
    }
    g_nAccepted += static_cast<uint64_t>(static_cast<int64_t>(state.iterations()) - refused);
    if (refused > 0) state.SkipWithError("SendToKeelway refused a message");
    Keep(RunName(("send-" + Mode(rate)).c_str(), size, state.threads()), samples);
}

// quiet: paced before any taker runs, so the appends wake no one (the queues are cleared after
// the run).
void CopyAndAppend(benchmark::State& state, uint32_t size, double rate, bool quiet) {
    auto records = Records(size, state.thread_index());
    CLatencySamples samples(static_cast<size_t>(state.max_iterations));
    int next = state.thread_index() % kInstances;
    CPacer pacer(rate, state.thread_index(), state.threads());
    for (auto _ : state) {
        pacer.Wait();
        const SendToKeelwayMsg& record = *records[static_cast<size_t>(next)];
        CPlainCopyQueue& queue = g_plainQueues[next];
        next = next + 1 == kInstances ? 0 : next + 1;
        const uint64_t before = HighResolutionClock::Nanoseconds();
        queue.Append(record.m_byData, static_cast<size_t>(record.m_nDataLength));
        samples.Add(HighResolutionClock::Nanoseconds() - before);
    }
    Keep(RunName(("plain-" + Mode(rate) + (quiet ? "-quiet" : "")).c_str(), size, state.threads()), samples);
}

// The export gate alone: what every export adds to the call. One gate for all threads, as the
// library has.
CExportGate g_gate;

void GateEnterLeave(benchmark::State& state) {
    CLatencySamples samples(static_cast<size_t>(state.max_iterations));
    int64_t refused = 0;
    for (auto _ : state) {
        const uint64_t before = HighResolutionClock::Nanoseconds();
        if (g_gate.Enter()) {
            g_gate.Leave();
        } else {
            ++refused;
        }
        samples.Add(HighResolutionClock::Nanoseconds() - before);
    }
    if (refused > 0) state.SkipWithError("the open gate refused a call");
    Keep(RunName("gate", 0, state.threads()), samples);
}

// A send the validator refuses: data length 0.
void RefusedSend(benchmark::State& state) {
    auto records = Records(64, 0);
    records[0]->m_nDataLength = 0;
    CLatencySamples samples(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        const uint64_t before = HighResolutionClock::Nanoseconds();
        const int16_t result = g_session.Send(*records[0]);
        samples.Add(HighResolutionClock::Nanoseconds() - before);
        if (result == 0) state.SkipWithError("an empty message was accepted");
    }
    Keep("refused", samples);
}

keelway::bench::CPlainErrorLines g_plainLines;

void PlainErrorLine(benchmark::State& state) {
    CLatencySamples samples(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        const uint64_t before = HighResolutionClock::Nanoseconds();
        g_plainLines.Append("CParameterValidator", "IsValidSendParamter", "Invalid data length.");
        samples.Add(HighResolutionClock::Nanoseconds() - before);
    }
    Keep("plainline", samples);
    g_plainLines.Clear();
}

// Error lines (not thread lines) in every log file below ZAZLogs/.
uint64_t ErrorLinesWritten(const std::string& workdir) {
    uint64_t lines = 0;
    for (const std::string& name : keelway::platform::PrivateFiles::ListFiles(workdir + "/ZAZLogs", ".txt")) {
        std::string text;
        if (!keelway::platform::PrivateFiles::ReadWholeFile(workdir + "/ZAZLogs/" + name, &text)) continue;
        size_t at = 0;
        while ((at = text.find("| Error ", at)) != std::string::npos) {
            ++lines;
            ++at;
        }
    }
    return lines;
}

void Fail(const std::string& text) {
    keelway::platform::Console::WriteStdout("keelway_send_bench: " + text + "\n");
    keelway::platform::Console::ExitProcess(2);
}

}  // namespace

int main(int argc, char** argv) {
    // Own options first: --library=PATH, --store-root=DIR, --workdir=DIR.
    CKeelwaySession::Settings settings;
    settings.strLibraryPath = CKeelwaySession::DefaultLibraryPath();
    std::string workdir;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--library=", 0) == 0) settings.strLibraryPath = arg.substr(10);
        else if (arg.rfind("--store-root=", 0) == 0) settings.strStoreRoot = arg.substr(13);
        else if (arg.rfind("--workdir=", 0) == 0) workdir = arg.substr(10);
        else rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (workdir.empty()) workdir = keelway::platform::PrivateFiles::MakeTemporaryDirectory("keelway-send-bench-");
    keelway::platform::PrivateFiles::CreateDirectories(workdir);
    if (settings.strStoreRoot.empty()) settings.strStoreRoot = workdir + "/store";
    if (!keelway::platform::ProcessPaths::ChangeCurrentDirectory(workdir)) Fail("cannot enter " + workdir);

    settings.nInstances = kInstances;
    settings.nSendThreads = kInstances;
    settings.nTechnique = 0;
    std::string error;
    if (!g_session.Begin(settings, &error)) Fail(error);
    g_nQueuedBefore = g_session.QueuedMessages();

    for (double rate : {0.0, kPacedRate}) {
        if (rate > 0) {
            // The paced limit that wakes no one, beside one host thread's paced 1 KB calls.
            benchmark::RegisterBenchmark("CopyAndAppend/1024/paced-quiet", CopyAndAppend, 1024u, rate, true)
                ->Setup(WaitForDelivery)->Teardown(ClearPlainQueues)->Iterations(kPacedCallsPerRun)->UseRealTime();
            benchmark::RegisterBenchmark("StartTakers", [](benchmark::State& state) {
                for (auto _ : state) {
                }
                for (auto& queue : g_plainQueues) queue.StartTaker();
            })->Iterations(1);
        }
        const int64_t calls = rate > 0 ? kPacedCallsPerRun : kCallsPerRun;
        for (uint32_t size : kSizes) {
            for (int threads : kThreadCounts) {
                const std::string tail = std::to_string(size) + "/" + Mode(rate);
                benchmark::RegisterBenchmark(("SendToKeelway/" + tail).c_str(), SendToKeelwayCall, size, rate)
                    ->Setup(WaitForDelivery)->Threads(threads)->Iterations(calls / threads)->UseRealTime();
                benchmark::RegisterBenchmark(("CopyAndAppend/" + tail).c_str(), CopyAndAppend, size, rate, false)
                    ->Setup(WaitForDelivery)->Teardown(ClearPlainQueues)->Threads(threads)->Iterations(calls / threads)->UseRealTime();
            }
        }
    }
    for (int threads : kThreadCounts) {
        benchmark::RegisterBenchmark("ExportGate", GateEnterLeave)
            ->Threads(threads)->Iterations(kCallsPerRun / threads)->UseRealTime();
    }
    benchmark::RegisterBenchmark("RefusedSend", RefusedSend)->Iterations(kRefusedCalls)->UseRealTime();
    benchmark::RegisterBenchmark("PlainErrorLine", PlainErrorLine)->Iterations(kRefusedCalls)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();

    for (auto& queue : g_plainQueues) queue.Stop();
    // The stop delivers every accepted message and writes every queued error line.
    if (!g_session.End(&error)) Fail(error);
    const uint64_t errorLines = ErrorLinesWritten(workdir);

    for (double rate : {0.0, kPacedRate}) {
        for (uint32_t size : kSizes) {
            for (int threads : kThreadCounts) {
                CLatencySamples& send = g_samples[RunName(("send-" + Mode(rate)).c_str(), size, threads)];
                CLatencySamples& plain = g_samples[RunName(("plain-" + Mode(rate)).c_str(), size, threads)];
                if (send.Count() == 0 || plain.Count() == 0) continue;
                const std::string what = "SendToKeelway " + std::to_string(size) + " B, " + std::to_string(threads) +
                                         " host thread" + (threads > 1 ? "s" : "") + ", " +
                                         (rate > 0 ? "paced 20k/s, limit wakes a taker" : "burst");
                // Targets on 1 KB calls back to back: p99 at most 3 times the plain limit's from one
                // host thread, and within 5 us from one and 10 us from four.
                const bool goal = size == 1024 && rate == 0.0;
                CBenchRow::Print(what + ", p50", "ns", send.Quantile(0.50), plain.Quantile(0.50));
                CBenchRow::Print(what + ", p99", "ns", send.Quantile(0.99), plain.Quantile(0.99),
                                 goal && threads == 1 ? 3.0 : 0.0);
                if (goal && (threads == 1 || threads == 4)) {
                    const double budget = threads == 1 ? 5000 : 10000;
                    CBenchRow::Print(what + ", p99 against the budget", "ns", send.Quantile(0.99), budget, 1.0);
                    // Where the machine sets the floor: first touches of fresh memory alone can
                    // take the plain copy past the budget.
                    CBenchRow::Print("plain copy and append " + std::to_string(size) + " B, " + std::to_string(threads) +
                                         " host thread" + (threads > 1 ? "s" : "") + ", burst, p99 against the same budget",
                                     "ns", plain.Quantile(0.99), budget);
                }
            }
        }
    }
    // Paced from one host thread over the five instances: most calls find their store empty.
    {
        CLatencySamples& send = g_samples[RunName("send-paced", 1024, 1)];
        CLatencySamples& quiet = g_samples[RunName("plain-paced-quiet", 1024, 1)];
        if (send.Count() > 0 && quiet.Count() > 0) {
            const std::string what = "SendToKeelway 1024 B, 1 host thread over 5 instances, paced 20k/s, limit wakes no one";
            CBenchRow::Print(what + ", p50", "ns", send.Quantile(0.50), quiet.Quantile(0.50), 3.0);
            CBenchRow::Print(what + ", p99", "ns", send.Quantile(0.99), quiet.Quantile(0.99));
        }
    }
    // The gate's share of a call: enter and leave beside the whole 1 KB call, back to back.
    for (int threads : kThreadCounts) {
        CLatencySamples& gate = g_samples[RunName("gate", 0, threads)];
        CLatencySamples& send = g_samples[RunName("send-burst", 1024, threads)];
        if (gate.Count() == 0 || send.Count() == 0) continue;
        const std::string what = "export gate (enter and leave) beside SendToKeelway 1024 B, " +
                                 std::to_string(threads) + " host thread" + (threads > 1 ? "s" : "");
        CBenchRow::Print(what + ", p50", "ns", gate.Quantile(0.50), send.Quantile(0.50));
        CBenchRow::Print(what + ", p99", "ns", gate.Quantile(0.99), send.Quantile(0.99));
    }
    CLatencySamples& refused = g_samples["refused"];
    CLatencySamples& line = g_samples["plainline"];
    if (refused.Count() > 0 && line.Count() > 0) {
        const double linesPerRefusal = static_cast<double>(errorLines) / static_cast<double>(refused.Count());
        char what[96];
        std::snprintf(what, sizeof(what), "refused SendToKeelway (%.2g error lines), p50", linesPerRefusal);
        CBenchRow::Print(what, "ns", refused.Quantile(0.50), line.Quantile(0.50) * linesPerRefusal);
        CBenchRow::Print(std::string(what) + " against the 1.5 us budget", "ns", refused.Quantile(0.50), 1500, 1.0);
        CLatencySamples& accepted = g_samples[RunName("send-burst", 1024, 1)];
        if (accepted.Count() > 0) {
            CBenchRow::Print(std::string(what) + " against an accepted 1024 B send's (1 host thread, burst)", "ns",
                             refused.Quantile(0.50), accepted.Quantile(0.50), 2.0);
        }
    }
    benchmark::Shutdown();
    return 0;
}
