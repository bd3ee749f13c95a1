#include "bench/common/CPlainCopyQueue.h"

#include <cstring>

#include "platform/ScopedLock.h"

namespace keelway::bench {

CPlainCopyQueue::~CPlainCopyQueue() { Stop(); }

bool CPlainCopyQueue::StartTaker() {
    if (m_pTaker) return true;
    {
        platform::ScopedLock lock(m_csItems);
        m_bStop = false;
    }
    m_pTaker = platform::Thread::Start(&CPlainCopyQueue::TakerProc, this, platform::Thread::kPriorityNormal);
    if (!m_pTaker) return false;
    m_pTaker->WaitUntilRunning();
    m_bWake = true;
    return true;
}

void CPlainCopyQueue::Stop() {
    if (!m_pTaker) return;
    {
        platform::ScopedLock lock(m_csItems);
        m_bStop = true;
    }
    m_cItemEvent.Set();
    m_pTaker->Join();
    m_pTaker.reset();
    m_bWake = false;
}

void CPlainCopyQueue::Clear() {
    platform::ScopedLock lock(m_csItems);
    m_items.clear();
}

void CPlainCopyQueue::Append(const void* data, size_t length) {
    auto copy = std::make_unique<std::vector<uint8_t>>(length);
    std::memcpy(copy->data(), data, length);
    bool wasEmpty;
    {
        platform::ScopedLock lock(m_csItems);
        wasEmpty = m_items.empty();
        m_items.push_back(std::move(copy));
    }
    // The taker empties the deque before it sleeps, so only the first item needs to wake it.
    if (wasEmpty && m_bWake) m_cItemEvent.Set();
}

size_t CPlainCopyQueue::Size() {
    platform::ScopedLock lock(m_csItems);
    return m_items.size();
}

int CPlainCopyQueue::TakerProc(void* parameter) {
    auto* self = static_cast<CPlainCopyQueue*>(parameter);
    for (;;) {
        std::unique_ptr<std::vector<uint8_t>> item;
        bool stop = false;
        {
            platform::ScopedLock lock(self->m_csItems);
            if (!self->m_items.empty()) {
                item = std::move(self->m_items.front());
                self->m_items.pop_front();
            } else {
                stop = self->m_bStop;
            }
        }
        if (item) continue;  // freed here, on the taker's thread
        if (stop) return 0;
        self->m_cItemEvent.Wait();
    }
}

}  // namespace keelway::bench
