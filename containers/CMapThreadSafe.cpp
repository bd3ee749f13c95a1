#include "containers/CMapThreadSafe.h"

#include <new>

#include "platform/ScopedLock.h"

using keelway::platform::ScopedLock;

template <typename Key>
CMapThreadSafe<Key>::CMapThreadSafe(int /*nBlockSize*/) {}

template <typename Key>
CMapThreadSafe<Key>::~CMapThreadSafe() = default;

template <typename Key>
bool CMapThreadSafe<Key>::Lookup(const Key& key, void*& rValue) const {
    ScopedLock lock(m_csMap);
    auto found = m_mapEntries.find(key);
    if (found == m_mapEntries.end()) return false;
    rValue = found->second;
    return true;
}

template <typename Key>
bool CMapThreadSafe<Key>::SetAt(const Key& key, void* newValue) {
    ScopedLock lock(m_csMap);
    try {
        m_mapEntries.insert_or_assign(key, newValue);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

template <typename Key>
bool CMapThreadSafe<Key>::RemoveKey(const Key& key) {
    ScopedLock lock(m_csMap);
    return m_mapEntries.erase(key) != 0;
}

template <typename Key>
void CMapThreadSafe<Key>::RemoveAll() {
    ScopedLock lock(m_csMap);
    m_mapEntries.clear();
}

template <typename Key>
size_t CMapThreadSafe<Key>::GetCount() const {
    ScopedLock lock(m_csMap);
    return m_mapEntries.size();
}

template <typename Key>
bool CMapThreadSafe<Key>::IsEmpty() const {
    ScopedLock lock(m_csMap);
    return m_mapEntries.empty();
}

template <typename Key>
typename CMapThreadSafe<Key>::Position CMapThreadSafe<Key>::GetStartPosition() const {
    ScopedLock lock(m_csMap);
    Position position;
    if (!m_mapEntries.empty()) {
        position.m_bValid = true;
        position.m_key = m_mapEntries.begin()->first;
    }
    return position;
}

template <typename Key>
bool CMapThreadSafe<Key>::GetNextAssoc(Position& rNextPosition, Key& rKey, void*& rValue) const {
    ScopedLock lock(m_csMap);
    if (!rNextPosition.m_bValid) return false;
    auto entry = m_mapEntries.lower_bound(rNextPosition.m_key);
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
        rNextPosition.m_key = entry->first;
    }
    return true;
}

template class CMapThreadSafe<uint32_t>;
template class CMapThreadSafe<int16_t>;
template class CMapThreadSafe<std::string>;
