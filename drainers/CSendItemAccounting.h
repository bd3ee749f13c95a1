#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "drainers/IStoreObserver.h"

class CMsg2Process;
class CInstanceStatistics;

// Counts the life of a send item for its instance's statistics: placed (the host's call),
// taken by the send thread, delivered or dropped. These few calls are the only places that
// count, so that moving the point at which a message counts as delivered moves one call.
//
// While timing is on (statistics are written), items carry their acceptance time and the send
// thread keeps each instance's in-hand bytes and oldest message; the observer must then be set
// on every send drainer (CDrainer::SetStoreObserver).
class CSendItemAccounting : public IStoreObserver {
public:
    // Host call: the item goes into the store for pStatistics's instance (null: not counted).
    static void OnPlaced(CMsg2Process& cItem, CInstanceStatistics* pStatistics, uint32_t nBytes);
    // Send thread: the outcome of a processed item; each item counts once.
    static void OnDelivered(CMsg2Process& cItem);
    static void OnDropped(CMsg2Process& cItem, int nReason);
    // Send thread: a try again of the item's send.
    static void OnRetried(const CMsg2Process& cItem);

    // Drainer thread: the items of the batch are the thread's now.
    void OnTaken(void* const* apMessages, size_t nCount) override;

    // Store lock held (statistics thread): adds an item still in the store to what its instance
    // waits with. Items of one instance are in acceptance order, so the first one seen is the
    // oldest.
    struct StoreShare {
        const CInstanceStatistics* pStatistics = nullptr;
        uint64_t nBytes = 0;
        uint64_t nOldestAtNs = 0;
    };
    static void AddStoreItem(const void* pMessage, StoreShare* aShares, size_t nShares);

    static void SetTiming(bool bOn) { s_bTiming.store(bOn, std::memory_order_relaxed); }
    static bool IsTiming() { return s_bTiming.load(std::memory_order_relaxed); }
    // Nanoseconds on the clock the acceptance times are taken from.
    static uint64_t Now();

private:
    static void Finish(CMsg2Process& cItem);
    static std::atomic<bool> s_bTiming;
};
