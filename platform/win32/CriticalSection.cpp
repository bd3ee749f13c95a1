#include "platform/CriticalSection.h"

#include "CriticalSectionImpl.h"

namespace keelway::platform {

CriticalSection::CriticalSection() : m_pImpl(std::make_unique<Impl>()) {
    ::InitializeCriticalSection(&m_pImpl->section);
}

CriticalSection::~CriticalSection() { ::DeleteCriticalSection(&m_pImpl->section); }

void CriticalSection::Enter() {
    ::EnterCriticalSection(&m_pImpl->section);
    ++m_nDepth;
}

void CriticalSection::Leave() {
    --m_nDepth;
    ::LeaveCriticalSection(&m_pImpl->section);
}

bool CriticalSection::TryEnter() {
    if (::TryEnterCriticalSection(&m_pImpl->section) == 0) return false;
    ++m_nDepth;
    return true;
}

}  // namespace keelway::platform
