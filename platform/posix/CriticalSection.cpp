#include "platform/CriticalSection.h"

#include <mutex>

namespace keelway::platform {

// A cache line of its own: a lock that one thread takes often does not share its line with a
// lock that another thread holds (held locks of neighbouring objects would otherwise slow each
// other's takers).
struct alignas(64) CriticalSection::Impl {
    std::recursive_mutex mutex;
};

CriticalSection::CriticalSection() : m_pImpl(std::make_unique<Impl>()) {}

CriticalSection::~CriticalSection() = default;

void CriticalSection::Enter() { m_pImpl->mutex.lock(); }

void CriticalSection::Leave() { m_pImpl->mutex.unlock(); }

bool CriticalSection::TryEnter() { return m_pImpl->mutex.try_lock(); }

}  // namespace keelway::platform
