#include "platform/CriticalSection.h"

#include <mutex>

namespace keelway::platform {

struct CriticalSection::Impl {
    std::recursive_mutex mutex;
};

CriticalSection::CriticalSection() : m_pImpl(std::make_unique<Impl>()) {}

CriticalSection::~CriticalSection() = default;

void CriticalSection::Enter() { m_pImpl->mutex.lock(); }

void CriticalSection::Leave() { m_pImpl->mutex.unlock(); }

bool CriticalSection::TryEnter() { return m_pImpl->mutex.try_lock(); }

}  // namespace keelway::platform
