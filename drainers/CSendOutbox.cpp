#include "drainers/CSendOutbox.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "drainers/CDrainer.h"
#include "drainers/CInstanceStatistics.h"
#include "drainers/CMsg2Process.h"
#include "drainers/CSendItemAccounting.h"
#include "logging/CUtilityManager.h"
#include "queuing/CSpecificMSMQWrapper.h"

namespace mq = keelway::mq;

namespace {

constexpr const char* kClass = "CQSendMessageProcessor";
constexpr const char* kFunction = "SendMessageToSpecificQ";
constexpr uint32_t kFirstRetryPauseMs = 10;
constexpr uint32_t kLongestRetryPauseMs = 1000;
// While sends are in flight the thread is woken when they settle; this only bounds the wait.
constexpr uint32_t kInFlightWaitMs = 1000;
constexpr int32_t kSendRecovered = -9940;
constexpr int32_t kSendsGivenUp = -9939;
constexpr size_t kRetryPart = 64;

// The first nCount items of dq go into vRelease; each counts as delivered (committed) or as
// dropped for nDropReason, unless it is released uncounted (nDropReason < 0: the stop counts it).
constexpr int kDelivered = -1;
constexpr int kUncounted = -2;
void Release(std::deque<CMsg2Process*>& dq, size_t nCount, std::vector<void*>& vRelease, int nDropReason) {
    for (size_t i = 0; i < nCount && !dq.empty(); ++i) {
        CMsg2Process* pItem = dq.front();
        if (nDropReason == kDelivered) {
            CSendItemAccounting::OnDelivered(*pItem);
        } else if (nDropReason != kUncounted) {
            CSendItemAccounting::OnDropped(*pItem, nDropReason);
        }
        vRelease.push_back(pItem);
        dq.pop_front();
    }
}

}  // namespace

struct CSendOutbox::Lane {
    CSpecificMSMQWrapper* pWrapper = nullptr;
    std::deque<CMsg2Process*> dqInFlight;  // sent, in order; not yet known committed
    std::deque<CMsg2Process*> dqWaiting;   // to send again, in order, after dqInFlight
    uint64_t nOutageStartMs = 0;           // 0: the queue's last try worked
    uint64_t nNextTryMs = 0;
    uint32_t nPauseMs = kFirstRetryPauseMs;
    uint32_t nTries = 0;                   // tries of the outage, its first failure included
    bool bRetriedInFlight = false;         // dqInFlight holds items tried again
    mq::MqResult nFailure = mq::kMqOk;     // the outage's last failure
};

CSendOutbox::CSendOutbox(uint32_t nRetryLimitMs, Clock pfnClock)
    : m_nRetryLimitMs(nRetryLimitMs), m_pfnClock(pfnClock) {}

CSendOutbox::~CSendOutbox() {
    for (auto& pLane : m_vLanes) {
        for (CMsg2Process* pItem : pLane->dqInFlight) delete pItem;
        for (CMsg2Process* pItem : pLane->dqWaiting) delete pItem;
    }
}

bool CSendOutbox::IsTransient(mq::MqResult nResult) {
    return nResult == mq::kMqErrorInsufficientResources || nResult == mq::kMqErrorServiceNotAvailable ||
           nResult == mq::kMqErrorIoTimeout;
}

CSendOutbox::Lane& CSendOutbox::LaneOf(CSpecificMSMQWrapper& wrapper) {
    for (auto& pLane : m_vLanes) {
        if (pLane->pWrapper == &wrapper) return *pLane;
    }
    m_vLanes.push_back(std::make_unique<Lane>());
    m_vLanes.back()->pWrapper = &wrapper;
    return *m_vLanes.back();
}

bool CSendOutbox::KeepsAny() const {
    for (const auto& pLane : m_vLanes) {
        if (!pLane->dqInFlight.empty() || !pLane->dqWaiting.empty()) return true;
    }
    return false;
}

void CSendOutbox::BeginOrGoOnWithOutage(Lane& lane, mq::MqResult nFailure, uint64_t nNow) {
    if (lane.nOutageStartMs == 0) {
        lane.nOutageStartMs = nNow;
        lane.nTries = 1;  // the try that failed; TryAgain counts the others
        lane.nPauseMs = kFirstRetryPauseMs;
    }
    lane.nFailure = nFailure;
    // The queue's instance shows it failing until a send of it is committed.
    const CMsg2Process* pFirst = !lane.dqWaiting.empty() ? lane.dqWaiting.front()
                                 : !lane.dqInFlight.empty() ? lane.dqInFlight.front() : nullptr;
    if (pFirst != nullptr && pFirst->m_pStatistics != nullptr) pFirst->m_pStatistics->SetLastFailure(static_cast<int32_t>(nFailure));
    // Never past the limit, so that what is given up is given up on time.
    lane.nNextTryMs = std::min<uint64_t>(nNow + lane.nPauseMs, lane.nOutageStartMs + m_nRetryLimitMs);
    lane.nPauseMs = std::min(lane.nPauseMs * 2, kLongestRetryPauseMs);
}

bool CSendOutbox::Hand(CSpecificMSMQWrapper& wrapper, CMsg2Process* pItem) {
    m_pLastKept = nullptr;
    Lane& lane = LaneOf(wrapper);
    if (!lane.dqWaiting.empty()) {
        // The queue is failing: behind its earlier items, untried.
        lane.dqWaiting.push_back(pItem);
        m_pLastKept = pItem;
        return true;
    }
    const QMessage& cMessage = pItem->m_cMessage;
    mq::MqResult nResult = mq::kMqOk;
    int16_t nSent = 0;
    if (lane.nOutageStartMs != 0) {
        // Within an outage the first failure's lines stand for every try.
        nSent = wrapper.TrySendMsgToQueue(cMessage, nResult);
        if (nSent == -1 && !IsTransient(nResult)) {
            // A cause that cannot clear: one logged try says which.
            nSent = wrapper.SendMsgToQueue(cMessage);
            nResult = nSent == -1 ? wrapper.LastSendResult() : mq::kMqOk;
            if (nSent == -1) return false;
        }
    } else {
        nSent = wrapper.SendMsgToQueue(cMessage);
        if (nSent == -1) nResult = wrapper.LastSendResult();
    }
    if (nSent == 0) {
        lane.dqInFlight.push_back(pItem);
    } else if (IsTransient(nResult)) {
        BeginOrGoOnWithOutage(lane, nResult, m_pfnClock());
        lane.dqWaiting.push_back(pItem);
    } else {
        return false;
    }
    m_pLastKept = pItem;
    return true;
}

bool CSendOutbox::SettleInFlight(Lane& lane, std::vector<void*>& vRelease, keelway::platform::AutoResetEvent* pWake) {
    uint64_t nLost = 0;
    mq::MqResult nFailure = mq::kMqOk;
    if (lane.pWrapper->SettleSends(pWake, nLost, nFailure) == 0) return false;
    const size_t nLostItems = static_cast<size_t>(std::min<uint64_t>(nLost, lane.dqInFlight.size()));
    Release(lane.dqInFlight, lane.dqInFlight.size() - nLostItems, vRelease, kDelivered);
    const uint64_t nNow = m_pfnClock();
    if (nLostItems > 0) {
        // Not committed: first in line again, ahead of what waits behind them.
        lane.dqWaiting.insert(lane.dqWaiting.begin(), lane.dqInFlight.begin(), lane.dqInFlight.end());
        lane.dqInFlight.clear();
        lane.bRetriedInFlight = false;
        lane.pWrapper->ReportSendCause(nFailure);
        if (IsTransient(nFailure)) {
            BeginOrGoOnWithOutage(lane, nFailure, nNow);
        } else {
            GiveUp(lane, nLostItems, nFailure, nNow, vRelease);
        }
    } else if (lane.dqWaiting.empty() && lane.nOutageStartMs != 0) {
        // Only now is the outage over: what was sent is committed. What was tried again says
        // so (after a give-up nothing was).
        if (lane.bRetriedInFlight) {
            ErrorInfo rec(kClass, kFunction);
            char szMessage[96] = {};
            std::snprintf(szMessage, sizeof(szMessage), "Send recovered after %u tries.", lane.nTries);
            CUtilityManager::Report(rec, kSendRecovered, -495, szMessage);
        }
        lane.bRetriedInFlight = false;
        lane.nOutageStartMs = 0;
        lane.pWrapper->EndSendOutage();
    }
    return true;
}

uint32_t CSendOutbox::Settle(std::vector<void*>& vRelease, keelway::platform::AutoResetEvent* pWake,
                             bool bAbandon) {
    m_pLastKept = nullptr;
    uint32_t nWaitMs = CDrainer::kNoSettleWait;
    for (auto& pLane : m_vLanes) {
        Lane& lane = *pLane;
        if (bAbandon) {
            if (!lane.dqInFlight.empty()) {
                // Asked once more without an event, so that the queue manager no longer holds
                // the thread's, which goes with the thread.
                uint64_t nLost = 0;
                mq::MqResult nFailure = mq::kMqOk;
                lane.pWrapper->SettleSends(nullptr, nLost, nFailure);
            }
            Release(lane.dqInFlight, lane.dqInFlight.size(), vRelease, kUncounted);
            Release(lane.dqWaiting, lane.dqWaiting.size(), vRelease, kUncounted);
            continue;
        }
        // Nothing of a queue is tried again before its sends in flight are settled.
        if (!lane.dqInFlight.empty() && !SettleInFlight(lane, vRelease, pWake)) {
            nWaitMs = std::min(nWaitMs, kInFlightWaitMs);
            continue;
        }
        if (lane.dqWaiting.empty()) continue;
        const uint64_t nNow = m_pfnClock();
        if (nNow >= lane.nOutageStartMs + m_nRetryLimitMs) {
            GiveUp(lane, lane.dqWaiting.size(), lane.nFailure, nNow, vRelease);
            continue;
        }
        if (nNow >= lane.nNextTryMs) {
            TryAgain(lane, nNow, vRelease);
            // Asked at once, so that the thread is woken when they are settled.
            if (!lane.dqInFlight.empty() && !SettleInFlight(lane, vRelease, pWake)) {
                nWaitMs = std::min(nWaitMs, kInFlightWaitMs);
                continue;
            }
        }
        if (!lane.dqWaiting.empty()) {
            const uint64_t nAt = m_pfnClock();
            nWaitMs = static_cast<uint32_t>(std::min<uint64_t>(nWaitMs, lane.nNextTryMs > nAt ? lane.nNextTryMs - nAt : 0));
        }
    }
    return nWaitMs;
}

void CSendOutbox::TryAgain(Lane& lane, uint64_t nNow, std::vector<void*>& vRelease) {
    ++lane.nTries;
    // A bounded part at a time: a group as large as all that waits might never fit the room
    // that a full disk has again; the next part follows as soon as this one is committed.
    for (size_t nSent = 0; !lane.dqWaiting.empty() && nSent < kRetryPart; ++nSent) {
        CMsg2Process* pItem = lane.dqWaiting.front();
        mq::MqResult nResult = mq::kMqOk;
        CSendItemAccounting::OnRetried(*pItem);
        if (lane.pWrapper->TrySendMsgToQueue(pItem->m_cMessage, nResult) == 0) {
            lane.dqWaiting.pop_front();
            lane.dqInFlight.push_back(pItem);
            lane.bRetriedInFlight = true;
            continue;
        }
        if (IsTransient(nResult)) {
            // The next round follows the pause.
            BeginOrGoOnWithOutage(lane, nResult, nNow);
            return;
        }
        // A cause that cannot clear (the queue was closed, ...): one logged try says which.
        if (lane.pWrapper->SendMsgToQueue(pItem->m_cMessage) == 0) {
            lane.dqWaiting.pop_front();
            lane.dqInFlight.push_back(pItem);
            lane.bRetriedInFlight = true;
            continue;
        }
        GiveUp(lane, 1, lane.pWrapper->LastSendResult(), nNow, vRelease);
    }
}

void CSendOutbox::GiveUp(Lane& lane, size_t nCount, mq::MqResult nFailure, uint64_t nNow,
                         std::vector<void*>& vRelease) {
    nCount = std::min(nCount, lane.dqWaiting.size());
    if (nCount == 0) return;
    const int nReason = !lane.pWrapper->IsOpenForSend() ? CInstanceStatistics::kQueueClosed
                        : IsTransient(nFailure)         ? CInstanceStatistics::kRetryLimit
                                                        : CInstanceStatistics::kSendFailed;
    Release(lane.dqWaiting, nCount, vRelease, nReason);
    std::string strKey;
    lane.pWrapper->GetQIdentifierStr(strKey);
    ErrorInfo rec(kClass, kFunction);
    char szMessage[200] = {};
    std::snprintf(szMessage, sizeof(szMessage),
                  "%lu message(s) for queue %s given up after %u tries in %llu ms: 0x%08X.",
                  static_cast<unsigned long>(nCount), strKey.c_str(), std::max(lane.nTries, 1u),
                  static_cast<unsigned long long>(lane.nOutageStartMs == 0 ? 0 : nNow - lane.nOutageStartMs),
                  static_cast<uint32_t>(nFailure));
    CUtilityManager::Report(rec, kSendsGivenUp, -498, szMessage);
}
