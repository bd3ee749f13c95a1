#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "platform/CriticalSection.h"

// A map from a key to an untyped pointer, every operation atomic under the map's own lock.
// The map never owns what the pointers designate: removing, emptying or destroying it leaves
// those objects alone. Compound steps (look up then act, iterate then remove) need a lock of
// the owner across them.
// Instantiated for uint32_t (thread id to compressor), int16_t (recovery ID to instance) and
// std::string (CThreadSafeHash).
template <typename Key>
class CMapThreadSafe {
public:
    // An iteration cursor: it names the next key to yield rather than a node, so removing the
    // entry just yielded (or any other) never leaves it dangling. Empty when nothing is left.
    class Position {
    public:
        Position() = default;
        bool IsEmpty() const { return !m_bValid; }
        explicit operator bool() const { return m_bValid; }

    private:
        friend class CMapThreadSafe;
        bool m_bValid = false;
        Key m_key{};
    };

    // nBlockSize: kept for the owners' calls; the standard map allocates node by node.
    explicit CMapThreadSafe(int nBlockSize = 10);
    virtual ~CMapThreadSafe();
    CMapThreadSafe(const CMapThreadSafe&) = delete;
    CMapThreadSafe& operator=(const CMapThreadSafe&) = delete;

    // true and rValue set when the key is present; rValue untouched otherwise.
    bool Lookup(const Key& key, void*& rValue) const;
    // Inserts, or replaces the value of a present key. false (map unchanged) when memory ran out.
    bool SetAt(const Key& key, void* newValue);
    // true when the key was present and is now removed.
    bool RemoveKey(const Key& key);
    void RemoveAll();

    size_t GetCount() const;
    bool IsEmpty() const;

    // Empty when the map is empty, else a position before the first entry.
    Position GetStartPosition() const;
    // Yields the entry at or after the position and moves the position to the following entry,
    // or to empty after the last. false (outputs untouched) when nothing is left to yield.
    bool GetNextAssoc(Position& rNextPosition, Key& rKey, void*& rValue) const;

private:
    mutable keelway::platform::CriticalSection m_csMap;
    std::map<Key, void*> m_mapEntries;
};

extern template class CMapThreadSafe<uint32_t>;
extern template class CMapThreadSafe<int16_t>;
extern template class CMapThreadSafe<std::string>;
