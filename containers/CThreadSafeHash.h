#pragma once
#include <string>

#include "containers/CMapThreadSafe.h"

// A map from a narrow string to an untyped pointer, every operation atomic under the map's
// own lock. The map keeps its own copy of each key; keys compare byte for byte (std::string's
// order), so "Abc" and "abc" are two keys. It never owns what the pointers designate. Compound
// steps (look up then act, iterate then remove) need a lock of the owner across them.
class CThreadSafeHash : public CMapThreadSafe<std::string> {
public:
    // nBlockSize: kept for the owners' calls; the standard map allocates node by node.
    explicit CThreadSafeHash(int nBlockSize = 10);
    ~CThreadSafeHash() override;
};
