#pragma once
#include <cstddef>

// Told by a drainer's thread which messages it has just taken from its store. Until OnTaken
// returns the drainer refuses visits of its store (CDrainer::VisitStore), so that what the store
// holds and what the thread holds are never counted with a gap between the two. Called on the
// drainer thread, without the store's lock.
class IStoreObserver {
public:
    virtual ~IStoreObserver() = default;
    virtual void OnTaken(void* const* apMessages, size_t nCount) = 0;
};
