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

// The plainest hand-off of a message to another thread: a copy of the bytes appended to a
// deque under a lock, with an event for the taker. The limit the send call is measured against.
//
// Threads: Append from any thread; Start and Stop from one controlling thread.
class CPlainCopyQueue {
public:
    CPlainCopyQueue() = default;
    ~CPlainCopyQueue();
    CPlainCopyQueue(const CPlainCopyQueue&) = delete;
    CPlainCopyQueue& operator=(const CPlainCopyQueue&) = delete;

    // Starts a taker thread that removes and frees every copy, as a send thread would.
    bool StartTaker();
    // Ends the taker after it has freed what is queued.
    void Stop();

    void Append(const void* data, size_t length);
    size_t Size();

private:
    static int TakerProc(void* parameter);

    platform::CriticalSection m_csItems;
    std::deque<std::unique_ptr<std::vector<uint8_t>>> m_items;  // guarded by m_csItems
    platform::AutoResetEvent m_cItemEvent;
    bool m_bStop = false;  // guarded by m_csItems
    std::unique_ptr<platform::Thread> m_pTaker;
};

}  // namespace keelway::bench
