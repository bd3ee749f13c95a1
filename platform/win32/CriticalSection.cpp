#include "platform/CriticalSection.h"

#include <windows.h>

namespace keelway::platform {

// A system critical section: the holding thread may enter it again.
struct CriticalSection::Impl {
    CRITICAL_SECTION section;
};

CriticalSection::CriticalSection() : m_pImpl(std::make_unique<Impl>()) {
    ::InitializeCriticalSection(&m_pImpl->section);
}

CriticalSection::~CriticalSection() { ::DeleteCriticalSection(&m_pImpl->section); }

void CriticalSection::Enter() { ::EnterCriticalSection(&m_pImpl->section); }

void CriticalSection::Leave() { ::LeaveCriticalSection(&m_pImpl->section); }

bool CriticalSection::TryEnter() { return ::TryEnterCriticalSection(&m_pImpl->section) != 0; }

}  // namespace keelway::platform
