#include "containers/CThreadSafeHash.h"

#include <new>

#include "platform/ScopedLock.h"

using keelway::platform::ScopedLock;

CThreadSafeHash::CThreadSafeHash(int /*nBlockSize*/) {}

CThreadSafeHash::~CThreadSafeHash() = default;

bool CThreadSafeHash::Lookup(const std::string& key, void*& rValue) const {
    ScopedLock lock(m_csHash);
    auto found = m_mapEntries.find(key);
    if (found == m_mapEntries.end()) return false;
    rValue = found->second;
    return true;
}

bool CThreadSafeHash::SetAt(const std::string& key, void* newValue) {
    ScopedLock lock(m_csHash);
    try {
        m_mapEntries.insert_or_assign(key, newValue);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CThreadSafeHash::RemoveKey(const std::string& key) {
    ScopedLock lock(m_csHash);
    return m_mapEntries.erase(key) != 0;
}

void CThreadSafeHash::RemoveAll() {
    ScopedLock lock(m_csHash);
    m_mapEntries.clear();
}

size_t CThreadSafeHash::GetCount() const {
    ScopedLock lock(m_csHash);
    return m_mapEntries.size();
}

bool CThreadSafeHash::IsEmpty() const {
    ScopedLock lock(m_csHash);
    return m_mapEntries.empty();
}

CThreadSafeHash::Position CThreadSafeHash::GetStartPosition() const {
    ScopedLock lock(m_csHash);
    Position position;
    if (!m_mapEntries.empty()) {
        position.m_bValid = true;
        position.m_strKey = m_mapEntries.begin()->first;
    }
    return position;
}

bool CThreadSafeHash::GetNextAssoc(Position& rNextPosition, std::string& rKey, void*& rValue) const {
    ScopedLock lock(m_csHash);
    if (!rNextPosition.m_bValid) return false;
    auto entry = m_mapEntries.lower_bound(rNextPosition.m_strKey);
    if (entry == m_mapEntries.end()) {
        rNextPosition = Position();
        return false;
    }
    rKey = entry->first;
    rValue = entry->second;
    ++entry;
    if (entry == m_mapEntries.end()) {
        rNextPosition = Position();
    } else {
        rNextPosition.m_strKey = entry->first;
    }
    return true;
}
