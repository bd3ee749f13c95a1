// A Windows host that unloads Keelway64.dll without stopping it, in each state a host can leave
// it in. FreeLibrary must return (a watchdog gives it 5 seconds); a library with threads stays
// loaded and running, and loading it again gives that same library, whose stop ends it; the
// FreeLibrary after a successful stop unloads it, and the next load is a fresh library.
// Run by wine-run.sh (unload) with the stand-in runtime reached by the test route.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "keelway/keelway.h"
#include "tools/keelway-host/CHostOptions.h"
#include "tools/keelway-host/CRecordBuilder.h"

namespace {

using keelway::host::CHostOptions;
using keelway::host::CRecordBuilder;

constexpr const wchar_t* kLibraryName = L"Keelway64.dll";
constexpr DWORD kUnloadLimitMs = 5000;

// The nine exports of one loaded instance.
struct Library {
    HMODULE module = nullptr;
    decltype(&InitialiseKeelway) initialise = nullptr;
    decltype(&SynchronizeKeelwayInfo) synchronise = nullptr;
    decltype(&StartKeelway) start = nullptr;
    decltype(&SetKeelwayState) setState = nullptr;
    decltype(&SendToKeelway) send = nullptr;
    decltype(&StopKeelway) stop = nullptr;
    decltype(&InitializeKeelwayErrorLoggerThread) startLogThread = nullptr;

    template <typename Fn>
    void Find(const char* name, Fn* target) {
        *target = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
        ASSERT_NE(*target, nullptr) << name;
    }
};

std::wstring LibraryPath() {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring path(buffer, length);
    return path.substr(0, path.find_last_of(L'\\') + 1) + kLibraryName;
}

void Load(Library& library) {
    library.module = ::LoadLibraryW(LibraryPath().c_str());
    ASSERT_NE(library.module, nullptr) << "LoadLibrary: " << ::GetLastError();
    library.Find("InitialiseKeelway", &library.initialise);
    library.Find("SynchronizeKeelwayInfo", &library.synchronise);
    library.Find("StartKeelway", &library.start);
    library.Find("SetKeelwayState", &library.setState);
    library.Find("SendToKeelway", &library.send);
    library.Find("StopKeelway", &library.stop);
    library.Find("InitializeKeelwayErrorLoggerThread", &library.startLogThread);
}

bool Loaded() { return ::GetModuleHandleW(kLibraryName) != nullptr; }

DWORD WINAPI FreeLibraryThread(LPVOID module) {
    return ::FreeLibrary(static_cast<HMODULE>(module)) ? 0 : 1;
}

// FreeLibrary on a thread of its own, watched from here: a hang ends the whole program, since a
// thread stuck under the loader lock holds up every other load and unload.
void UnloadWatched(HMODULE module) {
    HANDLE thread = ::CreateThread(nullptr, 0, &FreeLibraryThread, module, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    if (::WaitForSingleObject(thread, kUnloadLimitMs) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "FAIL: FreeLibrary did not return within %lu ms\n", kUnloadLimitMs);
        std::fflush(stderr);
        ::TerminateProcess(::GetCurrentProcess(), 3);
    }
    DWORD code = 1;
    ::GetExitCodeThread(thread, &code);
    ::CloseHandle(thread);
    EXPECT_EQ(code, 0u) << "FreeLibrary failed";
}

// Two instances on two send threads, one queue each on the stand-in.
CHostOptions Options() {
    CHostOptions options;
    options.m_vInstances = {{1, ".\\private$\\unload_rec1", 1, "one"}, {2, ".\\private$\\unload_rec2", 1, "two"}};
    options.m_nSendThreadCount = 2;
    return options;
}

int16_t Initialise(const Library& library) {
    const ChannelInitialisationParameters record = CRecordBuilder::Initialisation(Options(), 1);
    return library.initialise(&record, sizeof record);
}

void SynchroniseAndStart(const Library& library) {
    const SyncKeelwayMsg start = CRecordBuilder::SyncStart();
    const SyncKeelwayMsg end = CRecordBuilder::SyncEnd();
    const StartupParameter startRecord = CRecordBuilder::Start();
    ASSERT_EQ(library.synchronise(&start, sizeof start), 0);
    ASSERT_EQ(library.synchronise(&end, sizeof end), 0);
    ASSERT_EQ(library.start(&startRecord, sizeof startRecord), 0);
}

int16_t Stop(const Library& library) {
    const StopParameters record = CRecordBuilder::Stop();
    return library.stop(&record, sizeof record);
}

// The messages in the stand-in's queue file of one queue (one line each).
size_t QueuedMessages(const std::string& queue) {
    const char* standIn = std::getenv("KEELWAY_TEST_MQRT_PATH");
    if (standIn == nullptr) return 0;
    std::string path = standIn;
    path = path.substr(0, path.find_last_of('\\') + 1) + queue + ".msgs";
    std::ifstream file(path);
    size_t lines = 0;
    for (std::string line; std::getline(file, line);) ++lines;
    return lines;
}

// Opens both queues and sends through both send threads until each queue holds what was sent,
// so every send thread has run its send path.
void SendOnEverySendThread(const Library& library) {
    const size_t before1 = QueuedMessages("unload_rec1"), before2 = QueuedMessages("unload_rec2");
    for (int16_t id : {1, 2}) {
        const KeelwayStateMsg open = CRecordBuilder::State(2, id);
        ASSERT_EQ(library.setState(&open, sizeof open), 0);
    }
    static SendToKeelwayMsg record;
    for (int16_t id : {1, 2}) {
        CRecordBuilder::FillSend(record, KEELWAY_MSG_SEND_SPECIFIC, id, "unload payload", 0);
        ASSERT_EQ(library.send(&record, sizeof record), 0);
    }
    // The send threads write on their own: wait for the condition, bounded by a deadline.
    HANDLE never = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const ULONGLONG deadline = ::GetTickCount64() + 30000;
    while ((QueuedMessages("unload_rec1") == before1 || QueuedMessages("unload_rec2") == before2) &&
           ::GetTickCount64() < deadline) {
        ::WaitForSingleObject(never, 10);
    }
    ::CloseHandle(never);
    ASSERT_GT(QueuedMessages("unload_rec1"), before1);
    ASSERT_GT(QueuedMessages("unload_rec2"), before2);
}

enum class State { Attached, LogThread, FailedInitialiseWithLogThread, StartedWithoutSend, AfterSends };

struct Case {
    const char* name;
    State state;
    bool threads;  // a Keelway thread lives in that state
};

class UnloadWithoutStop : public testing::TestWithParam<Case> {};

TEST_P(UnloadWithoutStop, ReturnsAtOnceAndTheNextStopUnloads) {
    const Case& c = GetParam();
    ASSERT_FALSE(Loaded()) << "an earlier case left the library loaded";
    Library library;
    ASSERT_NO_FATAL_FAILURE(Load(library));
    switch (c.state) {
        case State::Attached: break;
        case State::LogThread: ASSERT_EQ(library.startLogThread(), 0); break;
        case State::FailedInitialiseWithLogThread: {
            ASSERT_EQ(library.startLogThread(), 0);
            const ChannelInitialisationParameters record = CRecordBuilder::Initialisation(Options(), 1);
            ASSERT_EQ(library.initialise(&record, sizeof record - 1), -1);  // refused: wrong size
            break;
        }
        case State::StartedWithoutSend:
            ASSERT_EQ(Initialise(library), 0);
            ASSERT_NO_FATAL_FAILURE(SynchroniseAndStart(library));
            break;
        case State::AfterSends:
            ASSERT_EQ(Initialise(library), 0);
            ASSERT_NO_FATAL_FAILURE(SynchroniseAndStart(library));
            ASSERT_NO_FATAL_FAILURE(SendOnEverySendThread(library));
            break;
    }
    const HMODULE first = library.module;
    ASSERT_NO_FATAL_FAILURE(UnloadWatched(first));
    EXPECT_EQ(Loaded(), c.threads) << "threads keep the library loaded; without them it goes";

    // Loading again gives the running library back (or a fresh one), which a stop ends.
    Library again;
    ASSERT_NO_FATAL_FAILURE(Load(again));
    if (c.threads) {
        EXPECT_EQ(again.module, first);
    }
    const bool started = c.state == State::StartedWithoutSend || c.state == State::AfterSends;
    if (!started) {
        ASSERT_EQ(Initialise(again), 0);
        ASSERT_NO_FATAL_FAILURE(SynchroniseAndStart(again));
    }
    ASSERT_EQ(Stop(again), 0);
    ASSERT_NO_FATAL_FAILURE(UnloadWatched(again.module));
    EXPECT_FALSE(Loaded()) << "the unload after a successful stop leaves the library loaded";

    // A fresh library initialises.
    Library fresh;
    ASSERT_NO_FATAL_FAILURE(Load(fresh));
    EXPECT_EQ(Initialise(fresh), 0);
    ASSERT_NO_FATAL_FAILURE(SynchroniseAndStart(fresh));
    ASSERT_EQ(Stop(fresh), 0);
    ASSERT_NO_FATAL_FAILURE(UnloadWatched(fresh.module));
    EXPECT_FALSE(Loaded());
}

// The attach under the loader lock leaves the log's directory (and its owner and access-list
// checks) to the first export.
TEST(AttachUnderTheLoaderLock, LeavesTheLogDirectoryToTheFirstExport) {
    ASSERT_FALSE(Loaded());
    wchar_t previous[MAX_PATH] = {};
    ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(::CreateDirectoryW(L"attach-only", nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(::SetCurrentDirectoryW(L"attach-only"));
    Library library;
    ASSERT_NO_FATAL_FAILURE(Load(library));
    EXPECT_EQ(::GetFileAttributesW(L"ZAZLogs"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(library.startLogThread(), 0);
    EXPECT_NE(::GetFileAttributesW(L"ZAZLogs"), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(Initialise(library), 0);
    ASSERT_NO_FATAL_FAILURE(SynchroniseAndStart(library));
    ASSERT_EQ(Stop(library), 0);
    ASSERT_NO_FATAL_FAILURE(UnloadWatched(library.module));
    EXPECT_FALSE(Loaded());
    ASSERT_TRUE(::SetCurrentDirectoryW(previous));
}

INSTANTIATE_TEST_SUITE_P(
    States, UnloadWithoutStop,
    testing::Values(Case{"Attached", State::Attached, false}, Case{"LogThread", State::LogThread, true},
                    Case{"FailedInitialiseWithLogThread", State::FailedInitialiseWithLogThread, true},
                    Case{"StartedWithoutSend", State::StartedWithoutSend, true},
                    Case{"AfterSends", State::AfterSends, true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
