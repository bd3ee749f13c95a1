#include "drainers/CSendItemAccounting.h"

#include <algorithm>

#include "drainers/CInstanceStatistics.h"
#include "drainers/CMsg2Process.h"
#include "platform/HighResolutionClock.h"

std::atomic<bool> CSendItemAccounting::s_bTiming{false};

uint64_t CSendItemAccounting::Now() { return keelway::platform::HighResolutionClock::Nanoseconds(); }

void CSendItemAccounting::OnPlaced(CMsg2Process& cItem, CInstanceStatistics* pStatistics, uint32_t nBytes) {
    cItem.m_pStatistics = pStatistics;
    cItem.m_nAcceptedBytes = nBytes;
    cItem.m_nAcceptedAtNs = pStatistics != nullptr && IsTiming() ? Now() : 0;
    cItem.m_nNextSameAtNs = 0;
    cItem.m_bTaken = false;
    cItem.m_bCounted = false;
    if (pStatistics != nullptr) pStatistics->OnAccepted();
}

void CSendItemAccounting::OnTaken(void* const* apMessages, size_t nCount) {
    // Backwards, so that each item learns when the next item of its instance was accepted, and
    // the first of each instance ends as the instance's oldest in hand.
    struct Next {
        CInstanceStatistics* pStatistics;
        uint64_t nAtNs;
    };
    Next aNext[8] = {};
    size_t nInstances = 0;
    for (size_t i = nCount; i-- > 0;) {
        auto* pItem = static_cast<CMsg2Process*>(apMessages[i]);
        if (pItem == nullptr || pItem->m_pStatistics == nullptr || pItem->m_nAcceptedAtNs == 0) continue;
        size_t n = 0;
        while (n < nInstances && aNext[n].pStatistics != pItem->m_pStatistics) ++n;
        if (n == nInstances) {
            if (nInstances == sizeof(aNext) / sizeof(aNext[0])) continue;
            aNext[nInstances++] = {pItem->m_pStatistics, 0};
        }
        pItem->m_nNextSameAtNs = aNext[n].nAtNs;
        aNext[n].nAtNs = pItem->m_nAcceptedAtNs;
        pItem->m_bTaken = true;
        pItem->m_pStatistics->AddInHandBytes(pItem->m_nAcceptedBytes);
    }
    for (size_t n = 0; n < nInstances; ++n) aNext[n].pStatistics->SetInHandOldest(aNext[n].nAtNs);
}

void CSendItemAccounting::Finish(CMsg2Process& cItem) {
    cItem.m_bCounted = true;
    if (!cItem.m_bTaken) return;
    cItem.m_bTaken = false;
    cItem.m_pStatistics->AddInHandBytes(-static_cast<int64_t>(cItem.m_nAcceptedBytes));
    cItem.m_pStatistics->SetInHandOldest(cItem.m_nNextSameAtNs);
}

void CSendItemAccounting::OnDelivered(CMsg2Process& cItem) {
    if (cItem.m_pStatistics == nullptr || cItem.m_bCounted) return;
    // 0 means "not measured": a measured latency is at least 1 ns.
    const uint64_t nLatency = cItem.m_nAcceptedAtNs != 0 ? std::max<uint64_t>(1, Now() - cItem.m_nAcceptedAtNs) : 0;
    Finish(cItem);
    cItem.m_pStatistics->SetLastFailure(0);
    cItem.m_pStatistics->OnDelivered(nLatency);
}

void CSendItemAccounting::OnDropped(CMsg2Process& cItem, int nReason) {
    if (cItem.m_pStatistics == nullptr || cItem.m_bCounted) return;
    Finish(cItem);
    cItem.m_pStatistics->OnDropped(nReason);
}

void CSendItemAccounting::OnRetried(const CMsg2Process& cItem) {
    if (cItem.m_pStatistics != nullptr) cItem.m_pStatistics->OnRetried();
}

void CSendItemAccounting::AddStoreItem(const void* pMessage, StoreShare* aShares, size_t nShares) {
    const auto* pItem = static_cast<const CMsg2Process*>(pMessage);
    // A taken item that went back to the store (the thread ended) is in the in-hand count.
    if (pItem == nullptr || pItem->m_pStatistics == nullptr || pItem->m_bCounted || pItem->m_bTaken) return;
    for (size_t n = 0; n < nShares; ++n) {
        if (aShares[n].pStatistics != pItem->m_pStatistics) continue;
        aShares[n].nBytes += pItem->m_nAcceptedBytes;
        if (aShares[n].nOldestAtNs == 0) aShares[n].nOldestAtNs = pItem->m_nAcceptedAtNs;
        return;
    }
}
