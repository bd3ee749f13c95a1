#pragma once
#include <cstddef>
#include <map>
#include <string>

#include "platform/CriticalSection.h"

// A map from a narrow string to an untyped pointer, every operation atomic under the map's
// own lock. The map keeps its own copy of each key; keys compare byte for byte, so "Abc" and
// "abc" are two keys. It never owns what the pointers designate. Compound steps (look up then
// act, iterate then remove) need a lock of the owner across them.
class CThreadSafeHash {
public:
    // An iteration cursor naming the next key to yield, so removing the entry just yielded
    // (or any other) never leaves it dangling. Empty when nothing is left.
    class Position {
    public:
        Position() = default;
        bool IsEmpty() const { return !m_bValid; }
        explicit operator bool() const { return m_bValid; }

    private:
        friend class CThreadSafeHash;
        bool m_bValid = false;
        std::string m_strKey;
    };

    // nBlockSize: kept for the owners' calls; the standard map allocates node by node.
    explicit CThreadSafeHash(int nBlockSize = 10);
    virtual ~CThreadSafeHash();
    CThreadSafeHash(const CThreadSafeHash&) = delete;
    CThreadSafeHash& operator=(const CThreadSafeHash&) = delete;

    // true and rValue set when the key is present; rValue untouched otherwise.
    bool Lookup(const std::string& key, void*& rValue) const;
    // Inserts, or replaces the value of a present key. false (map unchanged) when memory ran out.
    bool SetAt(const std::string& key, void* newValue);
    // true when the key was present and is now removed.
    bool RemoveKey(const std::string& key);
    void RemoveAll();

    size_t GetCount() const;
    bool IsEmpty() const;

    // Empty when the map is empty, else a position before the first entry.
    Position GetStartPosition() const;
    // Yields the entry at or after the position and moves the position to the following entry,
    // or to empty after the last. false (outputs untouched) when nothing is left to yield.
    bool GetNextAssoc(Position& rNextPosition, std::string& rKey, void*& rValue) const;

private:
    mutable keelway::platform::CriticalSection m_csHash;
    std::map<std::string, void*> m_mapEntries;  // std::string's order is bytewise
};
