// The nine exports driven by arbitrary bytes: which export, in which order, with which record
// size and which record bytes. Each input runs in a fresh attach (as the library's load does)
// and ends with the detach; the queue store under "mq" holds the queues kw1..kw5.
//
// Input: a sequence of operations, each
//   byte 0      export: 0 init, 1 sync, 2 start, 3 state, 4 send, 5 stop, 6 enable, 7 file size,
//               8 error-log thread (modulo 9)
//   byte 1      record size: 0 exact, 1 one below, 2 one above, 3 null record, 4 zero,
//               5 header only (32), 6 the next four bytes, 7 exact (modulo 8)
//   bytes 2-3   n, little-endian: the record bytes that follow; the rest of the record is zero
//   n bytes     the record's first bytes (enable and file size take the first four as value)
// The record buffer is exactly as large as the size passed, so a read past it is a finding.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FuzzSandbox.h"
#include "api/LibraryLifetime.h"
#include "keelway/keelway.h"
#include "mq/CMqQueueManager.h"
#include "platform/Environment.h"

namespace {

using keelway::mq::CMqQueueManager;

constexpr int kQueues = 5;
constexpr size_t kMaxOperations = 64;
constexpr int kMaxLoggerThreads = 2;
constexpr uint32_t kLargestExactBuffer = 1u << 16;

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool More() const { return pos < size; }
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    uint32_t U16() { return Byte() | (static_cast<uint32_t>(Byte()) << 8); }
    uint32_t U32() { return U16() | (U16() << 16); }
};

CMqQueueManager& Store() {
    static CMqQueueManager* store = [] {
        fuzz::Sandbox::Get();
        keelway::platform::Environment::Set(CMqQueueManager::kStoreRootVariable,
                                            (fuzz::Sandbox::Get().Run() / "mq").string());
        auto* mq = new CMqQueueManager((fuzz::Sandbox::Get().Run() / "mq").string());
        for (int i = 1; i <= kQueues; ++i) {
            mq->CreateQueue(".\\private$\\kw" + std::to_string(i));
        }
        return mq;
    }();
    return *store;
}

const uint32_t kRecordSizes[6] = {
    sizeof(ChannelInitialisationParameters), sizeof(SyncKeelwayMsg), sizeof(StartupParameter),
    sizeof(KeelwayStateMsg), sizeof(SendToKeelwayMsg), sizeof(StopParameters)};

// KEELWAY_FUZZ_TRACE set: each operation's result on standard error (to check the seeds).
bool Trace() {
    static const bool trace = [] {
        std::string value;
        return keelway::platform::Environment::Get("KEELWAY_FUZZ_TRACE", &value);
    }();
    return trace;
}

int16_t CallRecordExport(int which, const void* record, uint32_t size) {
    switch (which) {
        case 0: return InitialiseKeelway(static_cast<const ChannelInitialisationParameters*>(record), size);
        case 1: return SynchronizeKeelwayInfo(static_cast<const SyncKeelwayMsg*>(record), size);
        case 2: return StartKeelway(static_cast<const StartupParameter*>(record), size);
        case 3: return SetKeelwayState(static_cast<const KeelwayStateMsg*>(record), size);
        case 4: return SendToKeelway(static_cast<const SendToKeelwayMsg*>(record), size);
        default: return StopKeelway(static_cast<const StopParameters*>(record), size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMqQueueManager& store = Store();
    KeelwayAttach();

    Reader in{data, size};
    int loggerThreads = 0;
    for (size_t op = 0; op < kMaxOperations && in.More(); ++op) {
        const int which = in.Byte() % 9;
        const int sizeMode = in.Byte() % 8;
        uint32_t extra = sizeMode == 6 ? in.U32() : 0;
        const uint32_t n = in.U16();
        const uint8_t* bytes = data + in.pos;
        const uint32_t available = static_cast<uint32_t>(std::min<size_t>(n, size - in.pos));
        in.pos += available;

        int16_t rc = 0;
        if (which >= 6) {
            uint8_t value[4] = {};
            std::memcpy(value, bytes, std::min<uint32_t>(available, 4));
            uint32_t v = value[0] | (value[1] << 8) | (value[2] << 16) | (static_cast<uint32_t>(value[3]) << 24);
            if (which == 6) rc = SetErrorLogDrainerEnableKW(v);
            if (which == 7) rc = SetErrorLogDrainerFileSizeKW(v);
            if (which == 8 && loggerThreads < kMaxLoggerThreads) {
                ++loggerThreads;
                rc = InitializeKeelwayErrorLoggerThread();
            }
        } else {
            const uint32_t exact = kRecordSizes[which];
            uint32_t claimed = exact;
            switch (sizeMode) {
                case 1: claimed = exact - 1; break;
                case 2: claimed = exact + 1; break;
                case 4: claimed = 0; break;
                case 5: claimed = 32; break;
                case 6: claimed = extra; break;
                default: break;
            }
            std::vector<uint8_t> record(claimed <= kLargestExactBuffer ? claimed : exact);
            if (!record.empty()) {
                std::memcpy(record.data(), bytes, std::min<size_t>(available, record.size()));
            }
            const void* pointer = sizeMode == 3 ? nullptr
                                  : record.empty() ? static_cast<const void*>(&extra)
                                                   : record.data();
            rc = CallRecordExport(which, pointer, claimed);
            // Only a record of the exact size can ever be accepted.
            if (claimed != exact || pointer == nullptr) {
                fuzz::Require(rc == -1, "a record of the wrong size or a null record was accepted");
            }
        }
        fuzz::Require(rc == 0 || rc == -1, "an export returned neither 0 nor -1");
        if (Trace()) std::fprintf(stderr, "op %zu: export %d size mode %d -> %d\n", op, which, sizeMode, rc);
    }

    const auto t0 = std::chrono::steady_clock::now();
    KeelwayDetach();
    const auto t1 = std::chrono::steady_clock::now();
    fuzz::Sandbox::Get().CheckNothingEscaped({"ZAZLogs", "mq", "*Exception.txt"});
    fuzz::CheckStore(fuzz::Sandbox::Get().Run() / "mq");
    fuzz::Sandbox::Get().Clear({"mq"});
    // Purging syncs the databases: now and then is enough to keep them small.
    static unsigned inputs = 0;
    if (++inputs % 64 == 0) {
        for (int i = 1; i <= kQueues; ++i) store.PurgeQueue(".\\private$\\kw" + std::to_string(i));
    }
    if (Trace()) {
        auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };
        std::fprintf(stderr, "detach %lld us, checks and purge %lld us\n", (long long)ms(t1 - t0),
                     (long long)ms(std::chrono::steady_clock::now() - t1));
    }
    return 0;
}
