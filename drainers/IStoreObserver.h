#pragma once
#include <cstddef>

// Told by a drainer's thread which messages it has just taken from its store, while it still
// holds the store's lock, so that what the store holds and what the thread holds can be counted
// without a gap between the two. Called on the drainer thread; must be quick and not take the
// drainer's locks.
class IStoreObserver {
public:
    virtual ~IStoreObserver() = default;
    virtual void OnTaken(void* const* apMessages, size_t nCount) = 0;
};
