#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "mq/store/MqQueueFiles.h"
#include "platform/AutoResetEvent.h"
#include "platform/CriticalSection.h"
#include "platform/Thread.h"

namespace keelway::mq {

class IForwardHost;
class IForwardObserver;
class CMqQueueStore;
struct MqStoredMessage;

// What a forwarder last saw, as kept beside its queue ("<queue file>-state") for listings.
struct MqForwardState {
    std::string state;      // "idle", "forwarding", "retrying", "refused" or "no broker"
    std::string broker;     // the broker's URLs without their passwords
    std::string node;       // the node connected to last (a cluster's nodes are tried in turn)
    std::string lastError;  // the last failure while retrying, or why the map or lock is refused
    int64_t lastProgress = -1;  // seconds since 1970 of the last confirm; -1: none yet
};

// Moves the messages of one outgoing queue to the broker that the broker map names for its
// machine, in arrival order, with publisher confirms and a window of unconfirmed messages. A
// message leaves the queue only once the broker confirmed it; removals are committed in groups.
// After a nack or a lost connection it reconnects at once to the next node of the broker's
// cluster, and backs off only once every node has failed since the last confirm; what was not
// confirmed is sent again, under the same message id. A message whose time to reach the queue (or to be
// received) has passed before it is sent goes to the local dead-letter queue instead.
// One forwarder per queue at a time across processes: it holds "<queue file>-forward" locked
// while it forwards; another one waits for that lock.
//
// Threads: Start, Wake and Stop are called by the owner's threads; everything else runs on the
// forwarder's own thread.
class CMqForwarder {
public:
    static constexpr uint32_t kWindow = 256;          // unconfirmed messages at most
    static constexpr size_t kRemoveGroup = 128;       // confirmed messages removed per commit
    // Confirmed messages waiting for their removal at most before publishing pauses: a slow
    // commit does not stall the window, and a crash sends fewer than kWindow + kRemoveBacklog twice.
    static constexpr size_t kRemoveBacklog = 4 * kRemoveGroup;
    static constexpr uint32_t kBackoffFirstMs = 100;
    static constexpr uint32_t kBackoffMaxMs = 30000;
    // The end of a grace that is kept for the confirms of what was published before it.
    static constexpr uint32_t kConfirmReserveMs = 500;
    static constexpr const char* kLockSuffix = MqQueueFiles::kForwardLockSuffix;
    static constexpr const char* kStateSuffix = MqQueueFiles::kForwardStateSuffix;

    // machine: the outgoing queue's machine key; host: the queue's owner (outlives this).
    CMqForwarder(IForwardHost& host, std::string machine);
    ~CMqForwarder();  // Stop(0)
    CMqForwarder(const CMqForwarder&) = delete;
    CMqForwarder& operator=(const CMqForwarder&) = delete;

    // Before Start: pObserver (not owned, outlives the forwarder; null: none) learns what the
    // forwarder does.
    void SetObserver(IForwardObserver* pObserver) { m_pObserver = pObserver; }
    bool Start();
    // A message was stored: look now instead of at the next poll.
    void Wake();
    // Ends a wait between two connection attempts (the broker is known to be back).
    void RetryNow();
    // Ends the thread once the queue is empty and nothing is unconfirmed, or after graceMs at
    // the latest; what is left stays in the queue. Publishing ends kConfirmReserveMs before the
    // grace does (at once for a grace that short), so that the confirms of what was published
    // still come in and a clean close leaves nothing to send twice. Without a broker to talk to
    // (none in the map, or one that cannot be reached) the thread ends at once; a connection
    // attempt under way is cut short at the end of the grace.
    void Stop(uint32_t graceMs);
    // Stop in two halves, so that many forwarders share one grace: RequestStop returns at once,
    // Join waits for the thread.
    void RequestStop(uint32_t graceMs);
    void Join();
    const std::string& Machine() const { return m_strMachine; }

    // The state kept beside a queue file; false when none was written.
    static bool ReadState(const std::string& queueFile, MqForwardState* state);
    // Whether a forwarder holds the queue's forwarding lock now, without waiting: 1 held, 0 free,
    // -1 the lock file cannot be used (*why tells, e.g. a symbolic link, which is never followed).
    static int Running(const std::string& queueFile, std::string* why);
    // The 40 hex digits of a stored message's id: the first 24 digits of the queue id (12 bytes),
    // then the 64-bit arrival number as its high and its low 32 bits, each little-endian. As
    // 20 bytes it is the message id a receiver gets: bytes 16 to 19 hold the low 32 bits.
    static std::string MessageId(const std::string& queueId, int64_t arrival);
    // The reverse: the first 32 hex digits (the id's first 16 bytes) and the arrival number;
    // false (zeros) for anything but 40 hex digits.
    static bool SplitMessageId(const std::string& id, std::string* idBytes16, int64_t* arrival);

private:
    struct Run;
    static int ThreadMain(void* self);
    void Main();
    // Waits up to ms for a wake or a stop; false once the thread must end.
    bool Pause(uint32_t ms);
    // The wait between two connection attempts; false once the thread must end.
    bool Backoff(uint32_t ms);
    bool MustEnd(bool drained) const;
    // Whether a stopping forwarder is past the time it may publish in.
    bool PublishingOver() const;
    // A connection attempt's time-out: the usual one, cut to what is left of a stop's grace.
    uint32_t ConnectTimeoutMs() const;
    void DeadLetterLate(CMqQueueStore& store);
    void SetState(const std::string& state, const std::string& broker, const std::string& lastError,
                  const std::string& node = std::string());
    // A confirm arrived: the progress time is written at most once a second.
    void Progress();

    IForwardHost& m_host;
    const std::string m_strMachine;
    std::unique_ptr<platform::Thread> m_pThread;
    platform::AutoResetEvent m_wake;
    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bRetryNow{false};
    std::atomic<uint64_t> m_nDeadline{0};  // monotonic ms at which a stopping forwarder ends
    IForwardObserver* m_pObserver = nullptr;  // set before the thread starts
    // Forwarder thread only:
    std::string m_strStateFile;
    MqForwardState m_stState;
    int64_t m_nStateWritten = 0;  // seconds since 1970 of the last write of the state file
};

}  // namespace keelway::mq
