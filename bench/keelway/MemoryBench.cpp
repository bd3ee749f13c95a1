// Memory per 1 KB message waiting in a send thread's store, from the process's resident size.
//
// A closed queue makes the send thread drop what it takes, so the backlog is made by holding
// the send thread instead: the benchmark takes an exclusive lock on the queue's database, the
// send thread's first write waits on that lock (its busy wait allows 30 s), and every further
// message stays in the store. The resident size is read before and after the messages are sent;
// the lock is then released and the stop delivers them all, which the benchmark checks.
// The limit: the same number of 1 KB copies in a locked deque, measured in a fresh process
// (the same program with --plain), so that neither reuses memory the other freed.

#include <cstdio>
#include <string>
#include <vector>

#include "bench/common/CBenchRow.h"
#include "bench/common/CKeelwaySession.h"
#include "bench/common/CPlainCopyQueue.h"
#include "mq/CMqQueueManager.h"
#include "mq/store/CMqQueueStore.h"
#include "platform/AutoResetEvent.h"
#include "platform/ChildProcess.h"
#include "platform/Console.h"
#include "platform/FileLock.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessMemory.h"
#include "platform/ProcessPaths.h"
#include "tools/keelway-host/CPayloadSource.h"

using keelway::bench::CBenchRow;
using keelway::bench::CKeelwaySession;
using keelway::platform::Console;
using keelway::platform::PrivateFiles;
using keelway::platform::ProcessMemory;

namespace {

constexpr uint32_t kPayloadBytes = 1024;
constexpr uint64_t kWaiting = 50000;
constexpr uint64_t kWarmUp = 2000;

[[noreturn]] void Fail(const std::string& text) {
    Console::WriteStdout("keelway_memory_bench: " + text + "\n");
    Console::ExitProcess(2);
}

std::vector<std::string> Payloads(uint64_t count, uint64_t first) {
    keelway::host::CPayloadSource source(kPayloadBytes);
    std::vector<std::string> payloads(count);
    for (uint64_t i = 0; i < count; ++i) source.Payload(0, 0, first + i, &payloads[i]);
    return payloads;
}

// Bytes per waiting copy in a plain locked deque (run in its own process).
int PlainMode() {
    const std::vector<std::string> payloads = Payloads(kWaiting, 0);
    keelway::bench::CPlainCopyQueue queue;
    const uint64_t before = ProcessMemory::ResidentBytes();
    for (const std::string& payload : payloads) queue.Append(payload.data(), payload.size());
    const uint64_t after = ProcessMemory::ResidentBytes();
    char line[64];
    std::snprintf(line, sizeof(line), "%.1f\n", static_cast<double>(after - before) / static_cast<double>(kWaiting));
    Console::WriteStdout(line);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CKeelwaySession::Settings settings;
    settings.strLibraryPath = CKeelwaySession::DefaultLibraryPath();
    std::string workdir;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--plain") return PlainMode();
        if (arg.rfind("--library=", 0) == 0) settings.strLibraryPath = arg.substr(10);
        else if (arg.rfind("--store-root=", 0) == 0) settings.strStoreRoot = arg.substr(13);
        else if (arg.rfind("--workdir=", 0) == 0) workdir = arg.substr(10);
        else Fail("unknown option " + arg + " (--library= --store-root= --workdir= --plain)");
    }
    if (workdir.empty()) workdir = PrivateFiles::MakeTemporaryDirectory("keelway-memory-bench-");
    PrivateFiles::CreateDirectories(workdir);
    if (settings.strStoreRoot.empty()) settings.strStoreRoot = workdir + "/store";
    if (!keelway::platform::ProcessPaths::ChangeCurrentDirectory(workdir)) Fail("cannot enter " + workdir);

    // The limit first, in a child, before this process has loaded anything.
    const std::string plainOut = workdir + "/plain-memory.txt";
    keelway::platform::ChildProcess::Options child;
    child.stdoutPath = plainOut;
    std::string plainText;
    if (keelway::platform::ChildProcess::Run({keelway::platform::ProcessPaths::ExecutablePath(), "--plain"}, child) != 0 ||
        !PrivateFiles::ReadWholeFile(plainOut, &plainText)) {
        Fail("the plain run failed");
    }
    const double plainBytes = std::stod(plainText);

    settings.strQueuePrefix = "kwmem";
    settings.nInstances = 1;
    settings.nSendThreads = 1;
    settings.nTechnique = 0;
    keelway::mq::CMqQueueManager(settings.strStoreRoot).PurgeQueue(".\\private$\\kwmem1");
    CKeelwaySession session;
    std::string error;
    if (!session.Begin(settings, &error)) Fail(error);

    // Warm up the allocator and every object on the way with messages that are delivered.
    SendToKeelwayMsg record;
    for (const std::string& payload : Payloads(kWarmUp, kWaiting)) {
        CKeelwaySession::FillSend(record, 1, payload.data(), kPayloadBytes);
        if (session.Send(record) != 0) Fail("a warm-up message was refused");
    }
    keelway::platform::AutoResetEvent pause;
    while (session.QueuedMessages() < kWarmUp) pause.Wait(10);

    // Hold the queue file's write lock, as every writer of the store takes it: the send thread
    // then waits on it with its next message and the rest stay in the store.
    const std::string file = session.QueueFile(1);
    keelway::platform::FileLock blocker;
    if (!blocker.Open(file + keelway::mq::CMqQueueStore::kLockSuffix) || !blocker.Lock()) {
        Fail("cannot lock " + file);
    }
    // The send thread takes this one and waits on the lock with it.
    if (session.Send(record) != 0) Fail("the holding message was refused");
    pause.Wait(200);

    const std::vector<std::string> payloads = Payloads(kWaiting, 0);
    const uint64_t before = ProcessMemory::ResidentBytes();
    for (const std::string& payload : payloads) {
        CKeelwaySession::FillSend(record, 1, payload.data(), kPayloadBytes);
        if (session.Send(record) != 0) Fail("a message was refused");
    }
    const uint64_t after = ProcessMemory::ResidentBytes();

    blocker.Unlock();
    if (!session.End(&error)) Fail(error);
    const uint64_t delivered = session.QueuedMessages();
    if (delivered != kWarmUp + 1 + kWaiting) {
        Fail("the backlog was not delivered whole (" + std::to_string(delivered) + " of " +
             std::to_string(kWarmUp + 1 + kWaiting) + " in the queue after the stop)");
    }

    const double keelwayBytes = static_cast<double>(after - before) / static_cast<double>(kWaiting);
    const std::string what = "memory per waiting 1 KB message (" + std::to_string(kWaiting) + " held in the store)";
    CBenchRow::Print(what + ", against the message's 1024 bytes", "B", keelwayBytes, 1024, 1.2);
    CBenchRow::Print(what + ", against plain copies in a deque", "B", keelwayBytes, plainBytes);
    return 0;
}
