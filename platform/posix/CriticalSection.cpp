#include "platform/CriticalSection.h"

#include "CriticalSectionImpl.h"

namespace keelway::platform {

CriticalSection::CriticalSection() : m_pImpl(std::make_unique<Impl>()) {}

CriticalSection::~CriticalSection() = default;

void CriticalSection::Enter() {
    m_pImpl->mutex.lock();
    ++m_nDepth;
}

void CriticalSection::Leave() {
    --m_nDepth;
    m_pImpl->mutex.unlock();
}

bool CriticalSection::TryEnter() {
    if (!m_pImpl->mutex.try_lock()) return false;
    ++m_nDepth;
    return true;
}

}  // namespace keelway::platform
