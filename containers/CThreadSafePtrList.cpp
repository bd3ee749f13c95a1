#include "containers/CThreadSafePtrList.h"

#include <new>

#include "platform/ScopedLock.h"

using keelway::platform::ScopedLock;

CThreadSafePtrList::CThreadSafePtrList(int /*nBlockSize*/) {}

CThreadSafePtrList::~CThreadSafePtrList() = default;

CThreadSafePtrList::Position CThreadSafePtrList::AddTail(void* newElement) {
    ScopedLock lock(m_csList);
    Position position;
    try {
        position.m_itElement = m_lstElements.insert(m_lstElements.end(), newElement);
        position.m_bValid = true;
    } catch (const std::bad_alloc&) {
        return Position();
    }
    return position;
}

CThreadSafePtrList::Position CThreadSafePtrList::GetHeadPosition() const {
    ScopedLock lock(m_csList);
    Position position;
    if (!m_lstElements.empty()) {
        position.m_bValid = true;
        position.m_itElement = m_lstElements.begin();
    }
    return position;
}

void* CThreadSafePtrList::GetNext(Position& rPosition) const {
    ScopedLock lock(m_csList);
    if (!rPosition.m_bValid) return nullptr;
    void* element = *rPosition.m_itElement;
    ++rPosition.m_itElement;
    if (rPosition.m_itElement == m_lstElements.end()) rPosition = Position();
    return element;
}

size_t CThreadSafePtrList::GetCount() const {
    ScopedLock lock(m_csList);
    return m_lstElements.size();
}

bool CThreadSafePtrList::IsEmpty() const {
    ScopedLock lock(m_csList);
    return m_lstElements.empty();
}

void CThreadSafePtrList::RemoveAll() {
    ScopedLock lock(m_csList);
    m_lstElements.clear();
}
