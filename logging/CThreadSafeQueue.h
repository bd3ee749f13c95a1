#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/AutoResetEvent.h"
#include "platform/CriticalSection.h"

// The error queue: a first-in first-out queue of untyped pointers that it does not own.
// Push and Pop run on any thread; the events wake the error-log threads.
class CThreadSafeQueue {
public:
    CThreadSafeQueue();
    // Signals the stop event; pointers still queued are not touched.
    ~CThreadSafeQueue();
    CThreadSafeQueue(const CThreadSafeQueue&) = delete;
    CThreadSafeQueue& operator=(const CThreadSafeQueue&) = delete;

    // Any thread. Appends the pointer; a push into an empty queue wakes one waiting consumer.
    void Push(void* value);
    // Any thread. The oldest pointer, or null when the queue is empty.
    void* Pop();
    // Consumers. Moves every queued pointer, oldest first, to the end of out; into an empty out
    // by swapping buffers, so the room out had serves the next pushes. Returns how many it
    // moved; when out cannot grow it throws and every pointer stays queued, in order.
    size_t PopAll(std::vector<void*>& out);
    // Consumers. Puts pointers taken by PopAll back at the front, in the order given, so that
    // they are popped before anything queued since.
    void PushFront(void* const* values, size_t count);
    // Consumers. 0 when woken by a push, -1 once the queue is stopping (or the wait failed).
    // A stop is passed on, so that every consumer waiting or coming to wait ends.
    int32_t WaitForItem();

    // Tells every consumer to end at its next wait.
    void SignalStop();

    // A consumer calls this once it has finished with count popped pointers.
    void MarkDone(size_t count = 1);
    // Waits until every pushed pointer has been popped and marked done. false when nothing
    // changed for timeoutMs. For shutdown paths and tests that need the log on disk.
    bool WaitUntilIdle(uint32_t timeoutMs);

private:
    // A drained buffer of more room than this (512 KB of pointers) is released rather than
    // handed back for pushes: a long backlog does not stay allocated.
    static constexpr size_t kMaxKeptCapacity = 65536;

    keelway::platform::CriticalSection m_csQueue;  // guards the values, the head and the counter
    // The queued values are m_vecValues[m_nHead..], oldest first; PopAll swaps the whole buffer
    // for the consumer's drained one, so that in steady state a push stores a pointer into room
    // that is already there and a drain of any length costs producers one short hold.
    std::vector<void*> m_vecValues;
    size_t m_nHead = 0;  // 0 whenever the buffer is empty
    size_t m_nOutstanding = 0;  // pushed and not yet marked done
    keelway::platform::AutoResetEvent m_hItemEvent;  // set by a push into an empty queue
    keelway::platform::AutoResetEvent m_hStopEvent;  // set when the queue stops
    keelway::platform::AutoResetEvent m_hIdleEvent;  // set when the outstanding count hits 0
    std::atomic<bool> m_bStopping{false};
};
