#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/AutoResetEvent.h"
#include "platform/CriticalSection.h"
#include "platform/Thread.h"

namespace keelway::bench {

// The plainest hand-off of a message: a copy of the bytes appended to a deque under a lock. The
// limit the send call is measured against. With a taker thread started, an append that finds
// the deque empty also wakes the taker, which frees every copy, as a send thread would.
//
// Threads: Append, Size and Clear from any thread; StartTaker and Stop from one controlling
// thread while no Append runs.
class CPlainCopyQueue {
public:
    CPlainCopyQueue() = default;
    ~CPlainCopyQueue();
    CPlainCopyQueue(const CPlainCopyQueue&) = delete;
    CPlainCopyQueue& operator=(const CPlainCopyQueue&) = delete;

    bool StartTaker();
    // Ends the taker after it has freed what is queued.
    void Stop();

    void Append(const void* data, size_t length);
    size_t Size();
    // Frees every queued copy.
    void Clear();

private:
    static int TakerProc(void* parameter);

    platform::CriticalSection m_csItems;
    std::deque<std::unique_ptr<std::vector<uint8_t>>> m_items;  // guarded by m_csItems
    platform::AutoResetEvent m_cItemEvent;
    bool m_bStop = false;  // guarded by m_csItems
    bool m_bWake = false;  // a taker runs: set before appends start
    std::unique_ptr<platform::Thread> m_pTaker;
};

}  // namespace keelway::bench
