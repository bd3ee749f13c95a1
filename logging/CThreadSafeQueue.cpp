#include "logging/CThreadSafeQueue.h"

#include <initializer_list>

#include "platform/ScopedLock.h"

using keelway::platform::AutoResetEvent;
using keelway::platform::ScopedLock;

CThreadSafeQueue::CThreadSafeQueue() {
    m_pHead = new Node();
    m_pTail = m_pHead;
}

CThreadSafeQueue::~CThreadSafeQueue() {
    SignalStop();
    ScopedLock lock(m_csQueue);
    for (Node* list : {m_pHead, m_pSpare}) {
        while (list != nullptr) {
            Node* next = list->next;
            delete list;
            list = next;
        }
    }
    m_pHead = m_pTail = m_pSpare = nullptr;
}

void CThreadSafeQueue::Push(void* value) {
    bool wasEmpty = false;
    {
        ScopedLock lock(m_csQueue);
        wasEmpty = m_pHead->next == nullptr;
        Node* node = TakeNode();
        node->value = value;
        node->next = nullptr;
        m_pTail->next = node;
        m_pTail = node;
        ++m_nOutstanding;
    }
    // A consumer waits only after it found the queue empty, and a set event is remembered
    // until a wait consumes it: only the first of a run of pushes needs to wake anyone.
    if (wasEmpty) m_hItemEvent.Set();
}

CThreadSafeQueue::Node* CThreadSafeQueue::TakeNode() {
    Node* node = m_pSpare;
    if (node == nullptr) return new Node();
    m_pSpare = node->next;
    --m_nSpare;
    return node;
}

void CThreadSafeQueue::KeepSpares(Node* first, Node* last, size_t count) {
    if (first == nullptr) return;
    const size_t limit = count < kMaxSpareNodes ? kMaxSpareNodes : count < kMaxSpareNodesInBurst ? count : kMaxSpareNodesInBurst;
    {
        ScopedLock lock(m_csQueue);
        if (m_nSpare + count <= limit) {
            last->next = m_pSpare;
            m_pSpare = first;
            m_nSpare += count;
            return;
        }
    }
    while (first != nullptr) {
        Node* next = first == last ? nullptr : first->next;
        delete first;
        first = next;
    }
}

size_t CThreadSafeQueue::PopAll(std::vector<void*>& out) {
    Node* first = nullptr;
    Node* last = nullptr;
    {
        ScopedLock lock(m_csQueue);
        first = m_pHead->next;
        if (first == nullptr) return 0;
        last = m_pTail;
        m_pHead->next = nullptr;
        m_pTail = m_pHead;
    }
    // The unlinked nodes are this consumer's alone from here on.
    size_t count = 1;
    for (Node* node = first; node != last; node = node->next) ++count;
    try {
        out.reserve(out.size() + count);
    } catch (...) {
        ScopedLock lock(m_csQueue);
        last->next = m_pHead->next;
        m_pHead->next = first;
        if (m_pTail == m_pHead) m_pTail = last;
        throw;
    }
    for (Node* node = first;; node = node->next) {
        out.push_back(node->value);
        node->value = nullptr;
        if (node == last) break;
    }
    KeepSpares(first, last, count);
    return count;
}

void CThreadSafeQueue::PushFront(void* const* values, size_t count) {
    if (count == 0) return;
    bool wasEmpty = false;
    {
        ScopedLock lock(m_csQueue);
        wasEmpty = m_pHead->next == nullptr;
        // The dummy takes the last value and a new dummy goes before it, so the values end up
        // ahead of everything queued, in their order.
        for (size_t i = count; i-- > 0;) {
            Node* node = TakeNode();
            m_pHead->value = values[i];
            node->next = m_pHead;
            node->value = nullptr;
            m_pHead = node;
        }
    }
    if (wasEmpty) m_hItemEvent.Set();
}

void* CThreadSafeQueue::Pop() {
    ScopedLock lock(m_csQueue);
    Node* oldHead = m_pHead;
    Node* next = oldHead->next;
    if (next == nullptr) return nullptr;
    void* value = next->value;
    next->value = nullptr;  // the new dummy
    m_pHead = next;
    if (m_nSpare < kMaxSpareNodes) {
        oldHead->next = m_pSpare;
        m_pSpare = oldHead;
        ++m_nSpare;
    } else {
        delete oldHead;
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
