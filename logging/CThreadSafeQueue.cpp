#include "logging/CThreadSafeQueue.h"

#include <algorithm>
#include <cstddef>

#include "platform/ScopedLock.h"

using keelway::platform::AutoResetEvent;
using keelway::platform::ScopedLock;

CThreadSafeQueue::CThreadSafeQueue() = default;

CThreadSafeQueue::~CThreadSafeQueue() { SignalStop(); }

void CThreadSafeQueue::Push(void* value) {
    bool wasEmpty = false;
    {
        ScopedLock lock(m_csQueue);
        wasEmpty = m_vecValues.empty();
        m_vecValues.push_back(value);
        ++m_nOutstanding;
    }
    // A consumer waits only after it found the queue empty, and a set event is remembered
    // until a wait consumes it: only the first of a run of pushes needs to wake anyone.
    if (wasEmpty) m_hItemEvent.Set();
}

size_t CThreadSafeQueue::PopAll(std::vector<void*>& out) {
    if (out.empty() && out.capacity() > kMaxKeptCapacity) std::vector<void*>().swap(out);
    ScopedLock lock(m_csQueue);
    const size_t count = m_vecValues.size() - m_nHead;
    if (count == 0) return 0;
    if (out.empty() && m_nHead == 0) {
        out.swap(m_vecValues);
        return count;
    }
    out.insert(out.end(), m_vecValues.begin() + static_cast<std::ptrdiff_t>(m_nHead), m_vecValues.end());
    m_vecValues.clear();
    m_nHead = 0;
    return count;
}

void CThreadSafeQueue::PushFront(void* const* values, size_t count) {
    if (count == 0) return;
    bool wasEmpty = false;
    {
        ScopedLock lock(m_csQueue);
        wasEmpty = m_vecValues.empty();
        if (m_nHead >= count) {
            m_nHead -= count;
            std::copy(values, values + count, m_vecValues.begin() + static_cast<std::ptrdiff_t>(m_nHead));
        } else {
            m_vecValues.insert(m_vecValues.begin() + static_cast<std::ptrdiff_t>(m_nHead), values, values + count);
        }
    }
    if (wasEmpty) m_hItemEvent.Set();
}

void* CThreadSafeQueue::Pop() {
    ScopedLock lock(m_csQueue);
    if (m_vecValues.empty()) return nullptr;
    void* value = m_vecValues[m_nHead++];
    if (m_nHead == m_vecValues.size()) {
        m_vecValues.clear();
        m_nHead = 0;
    }
    return value;
}

int32_t CThreadSafeQueue::WaitForItem() {
    if (m_bStopping.load(std::memory_order_acquire)) return -1;
    AutoResetEvent* events[] = {&m_hItemEvent, &m_hStopEvent};
    // Dozes first, as the send threads do, so a failing caller's push costs no wake-up.
    int woken = AutoResetEvent::WaitAnyLazily(events, 2, AutoResetEvent::Doze{});
    if (woken == 0) return 0;
    if (woken == 1) m_hStopEvent.Set();  // the next waiting consumer ends too
    return -1;
}

void CThreadSafeQueue::SignalStop() {
    m_bStopping.store(true, std::memory_order_release);
    m_hStopEvent.Set();
}

void CThreadSafeQueue::MarkDone(size_t count) {
    bool idle = false;
    {
        ScopedLock lock(m_csQueue);
        m_nOutstanding = m_nOutstanding > count ? m_nOutstanding - count : 0;
        idle = m_nOutstanding == 0;
    }
    if (idle) m_hIdleEvent.Set();
}

bool CThreadSafeQueue::WaitUntilIdle(uint32_t timeoutMs) {
    for (;;) {
        {
            ScopedLock lock(m_csQueue);
            if (m_nOutstanding == 0) break;
        }
        if (m_hIdleEvent.Wait(timeoutMs) != AutoResetEvent::WaitResult::Signalled) {
            ScopedLock lock(m_csQueue);
            return m_nOutstanding == 0;
        }
    }
    m_hIdleEvent.Set();  // another waiter may be waiting for the same moment
    return true;
}
