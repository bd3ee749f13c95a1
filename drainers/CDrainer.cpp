#include "drainers/CDrainer.h"

#include <algorithm>
#include <cstdio>

#include "drainers/CExceptionLog.h"
#include "logging/CUtilityManager.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/ScopedLock.h"
#include "platform/SystemError.h"

using keelway::platform::AutoResetEvent;
using keelway::platform::Clock;
using keelway::platform::Console;
using keelway::platform::ScopedLock;
using keelway::platform::SystemError;
using keelway::platform::Thread;

namespace {

constexpr uint32_t kThreadKindDrainer = 1;
constexpr uint32_t kThreadCreated = 1;
constexpr uint32_t kThreadMessageQueueCreated = 2;
constexpr uint32_t kThreadTerminated = 4;
// Spent messages the thread gathers before it hands them back.
constexpr size_t kSpareBatch = 16;

void LogThreadState(uint32_t dwThreadID, uint32_t dwState, const std::string& strName) {
    if (g_pcUtilityManager == nullptr) return;
    ThreadInfo stInfo;
    stInfo.dwThreadID = dwThreadID;
    stInfo.dwTime = static_cast<uint32_t>(Clock::SecondsSince1970());
    stInfo.dwThreadKind = kThreadKindDrainer;
    stInfo.dwState = dwState;
    strName.copy(stInfo.szName, sizeof(stInfo.szName) - 1);
    StatusInfo stOut;
    g_pcUtilityManager->LogThreadInfo(stOut, stInfo);
}

}  // namespace

CDrainer::CDrainer() { m_vSpares.reserve(kMaxSpares); }

bool CDrainer::IsReusableMessage(void*) { return false; }

void CDrainer::WarmSpare(void*) {}

bool CDrainer::IsKeptAfterProcessing(void*) { return false; }

uint32_t CDrainer::SettleKept(std::vector<void*>&, AutoResetEvent*, bool) { return kNoSettleWait; }

bool CDrainer::KeepsAny() { return false; }

uint32_t CDrainer::SettleKeptMessages(std::vector<void*>& vSpent, bool bAbandon) {
    std::vector<void*> vRelease;
    const uint32_t nWaitMs = SettleKept(vRelease, m_hDrainerEvent.get(), bAbandon);
    if (bAbandon) {
        // The thread ends now: what was kept goes back to the store, whose destruction frees
        // and counts it.
        ScopedLock lock(m_csMessageStore);
        m_vMessageStore.insert(m_vMessageStore.begin(), vRelease.begin(), vRelease.end());
        return nWaitMs;
    }
    for (void* pMessage : vRelease) Retire(pMessage, vSpent);
    return nWaitMs;
}

void* CDrainer::TakeSpare() {
    ScopedLock lock(m_csMessageStore);
    if (m_vSpares.empty()) return nullptr;
    void* pSpare = m_vSpares.back();
    m_vSpares.pop_back();
    return pSpare;
}

void CDrainer::Retire(void* pMessage, std::vector<void*>& vSpent) {
    if (!IsReusableMessage(pMessage)) {
        DeleteSpecificMessage(pMessage);
        return;
    }
    vSpent.push_back(pMessage);  // reserved: never allocates
    if (vSpent.size() == kSpareBatch) HandBackSpares(vSpent);
}

void CDrainer::HandBackSpares(std::vector<void*>& vSpent) {
    if (vSpent.empty()) return;
    void* apLeft[kSpareBatch];
    size_t nLeft = 0;
    {
        ScopedLock lock(m_csMessageStore);
        const size_t nKept = std::min(vSpent.size(), kMaxSpares - m_vSpares.size());
        m_vSpares.insert(m_vSpares.end(), vSpent.begin(), vSpent.begin() + static_cast<std::ptrdiff_t>(nKept));
        for (size_t i = nKept; i < vSpent.size(); ++i) apLeft[nLeft++] = vSpent[i];
    }
    // Out of vSpent before any deletion, so that a deletion that throws leaves none to free twice.
    vSpent.clear();
    for (size_t i = 0; i < nLeft; ++i) DeleteSpecificMessage(apLeft[i]);
}

void CDrainer::DeleteSpares() {
    std::vector<void*> vSpares;
    {
        ScopedLock lock(m_csMessageStore);
        vSpares.swap(m_vSpares);
    }
    for (void* pSpare : vSpares) DeleteSpecificMessage(pSpare);
}

CDrainer::~CDrainer() {
    // Last resort when a subclass did not end the thread itself: the messages left in the
    // store cannot be freed any more, since the subclass's operations are gone.
    if (m_pDrainerThread) {
        m_bEndNow.store(true);
        m_hDrainerEvent->Set();
        m_pDrainerThread->Join();
        m_pDrainerThread.reset();
    }
}

StatusInfo CDrainer::CreateDrainerFramework(const std::string& strDrainerName,
                                            int nThreadPriority) {
    if (g_pcUtilityManager == nullptr) return StatusInfo::Failure();
    ErrorInfo rec("CDrainer", "CreateDrainerFramework");

    // A reset drainer is not created again: its loop is already told to end.
    if (IsFrameworkStarted() == 1 || m_bEndWhenDrained.load()) {
        CUtilityManager::Report(rec, -9969, -497, "Drainer framework.");
        return StatusInfo::Failure();
    }

    {
        ScopedLock lock(m_csMessageStore);
        if (!m_hDrainerEvent) m_hDrainerEvent = std::make_unique<AutoResetEvent>();
    }

    // The thread reads the name in its exception guard, so it is set before the thread runs.
    m_strDrainerName = strDrainerName;
    uint32_t dwError = 0;
    std::unique_ptr<Thread> pThread = Thread::Start(&CDrainer::DrainerProc, this,
                                                    nThreadPriority, &dwError);
    if (!pThread) {
        m_strDrainerName.clear();
        CUtilityManager::Report(rec, -9995, -499, nullptr, dwError);
        return StatusInfo::Failure(dwError);
    }
    m_dwThreadID.store(pThread->Id());
    m_pDrainerThread = std::move(pThread);

    LogThreadState(m_dwThreadID.load(), kThreadCreated, m_strDrainerName);
    // The creator learns here that the thread runs.
    m_pDrainerThread->WaitUntilRunning();
    LogThreadState(m_dwThreadID.load(), kThreadMessageQueueCreated, m_strDrainerName);

    SetFrameworkStartedFlag();
    return StatusInfo::Success();
}

StatusInfo CDrainer::StartDrainer() {
    if (g_pcUtilityManager == nullptr) return StatusInfo::Failure();
    ErrorInfo rec("CDrainer", "StartDrainer");
    ScopedLock lock(m_csDrainerStatus);
    if (m_lDrainerStatusFlag.load() == 0) {
        m_lDrainerStatusFlag.fetch_add(1);  // SetDrainerStatusFlag, under the lock already held
        return StatusInfo::Success();
    }
    CUtilityManager::Report(rec, -9959, -498);
    return StatusInfo::Success();
}

int16_t CDrainer::SetDrainerStatusFlag() {
    if (g_pcUtilityManager == nullptr) return -1;
    ScopedLock lock(m_csDrainerStatus);
    m_lDrainerStatusFlag.fetch_add(1);
    return 0;
}

StatusInfo CDrainer::AddToStore(void* pMessage) {
    if (g_pcUtilityManager == nullptr) return StatusInfo::Failure();
    ErrorInfo rec("CDrainer", "AddToStore");
    ScopedLock lock(m_csMessageStore);
    if (pMessage == nullptr) {
        CUtilityManager::Report(rec, -9950, -499);
        return StatusInfo::Failure();
    }
    // The thread waits only after it saw an empty store, so only the first message needs
    // the signal; a set event is remembered until the wait consumes it.
    bool bWasEmpty = m_vMessageStore.empty();
    m_vMessageStore.push_back(pMessage);
    if (bWasEmpty) ResumeDrainer();
    if (!m_vSpares.empty()) WarmSpare(m_vSpares.back());
    return StatusInfo::Success();
}

// The three operations of the loop below work without the utility manager too (logging
// nothing): the loop would spin otherwise.
void* CDrainer::RemoveFromStore() {
    ErrorInfo rec("CDrainer", "RemoveFromStore");
    ScopedLock lock(m_csMessageStore);
    if (m_vMessageStore.empty()) {
        CUtilityManager::Report(rec, -9953, -499);
        return nullptr;
    }
    void* pMessage = m_vMessageStore.front();
    m_vMessageStore.erase(m_vMessageStore.begin());
    if (m_nDrainLeft > 0) --m_nDrainLeft;
    return pMessage;
}

bool CDrainer::IsDrainedForEnd() {
    ScopedLock lock(m_csMessageStore);
    return m_bEndWhenDrained.load() && m_nDrainLeft == 0;
}

bool CDrainer::IsStoreEmpty() {
    ScopedLock lock(m_csMessageStore);
    return m_vMessageStore.empty();
}

int16_t CDrainer::PauseDrainer() { return PauseDrainer(kNoSettleWait); }

int16_t CDrainer::PauseDrainer(uint32_t nTimeoutMs) {
    ErrorInfo rec("CDrainer", "PauseDrainer");
    AutoResetEvent* pEvent = m_hDrainerEvent.get();  // set before the thread started
    if (pEvent != nullptr) {
        // The wait is lazy: for a short while after the store ran empty the thread looks at the
        // event at every poll instead of blocking, so the producers' signals in that time are
        // one atomic operation each and no producer pays for waking the thread. That holds while
        // it waits for sends to settle too: a message arriving then would wake it otherwise.
        const AutoResetEvent::WaitResult result =
            pEvent->WaitLazily(AutoResetEvent::Doze{}, nTimeoutMs == kNoSettleWait ? AutoResetEvent::kInfinite : nTimeoutMs);
        if (result != AutoResetEvent::WaitResult::Failed) return 0;
    }
    CUtilityManager::Report(rec, -9988, -499, "Wait failed.", SystemError::LastErrorNumber());
    return -1;
}

int16_t CDrainer::ResumeDrainer() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CDrainer", "ResumeDrainer");
    if (!m_hDrainerEvent || !m_hDrainerEvent->Set()) {
        CUtilityManager::Report(rec, -9990, -499, nullptr, SystemError::LastErrorNumber());
        return -1;
    }
    return 0;
}

void CDrainer::ResetDrainerFramework() {
    ErrorInfo rec("CDrainer", "ResetDrainerFramework");
    if (IsFrameworkStarted() != 1) {
        CUtilityManager::Report(rec, -9965, -498);
        return;
    }
    if (m_pDrainerThread) {
        uint32_t dwThreadID = m_dwThreadID.load();
        char szLine[96] = {};
        std::snprintf(szLine, sizeof(szLine),
                      "Drainier thread about to be terminated with ID : %ld\r\n",
                      static_cast<long>(dwThreadID));
        Console::WriteStdout(szLine);
        uint32_t dwError = 0;
        if (!EndDrainerThread(dwError)) {
            CUtilityManager::Report(rec, -9989, -498, nullptr, dwError);
        } else {
            m_pDrainerThread.reset();
            LogThreadState(dwThreadID, kThreadTerminated, std::string());
        }
    }
    ResetFrameworkStartedFlag();
}

void CDrainer::MarkDrainBound() {
    ScopedLock lock(m_csMessageStore);
    BindDrainLocked();
}

void CDrainer::BindDrainLocked() {
    m_nDrainLeft = m_vMessageStore.size();
    m_bDrainBound = true;
}

bool CDrainer::EndDrainerThread(uint32_t& dwErrorNumber) {
    // The thread sees the request only where it holds no lock: before it waits, and between
    // two messages. It first takes the messages in the store now, and no more: producers that
    // go on adding cannot keep it from ending. What they add stays for EndDrainerNFreeStore.
    {
        ScopedLock lock(m_csMessageStore);
        if (!m_bDrainBound) BindDrainLocked();
        m_bEndWhenDrained.store(true);
    }
    if (!m_hDrainerEvent->Set()) {
        dwErrorNumber = SystemError::LastErrorNumber();
        return false;
    }
    m_pDrainerThread->Join();
    return true;
}

void CDrainer::EndDrainerNFreeStore() {
    if (m_pDrainerThread) {
        m_bEndNow.store(true);
        if (m_hDrainerEvent->Set()) {
            m_pDrainerThread->Join();
            m_pDrainerThread.reset();
        }
    }
    if (m_pDrainerThread) return;  // still running: its messages are not ours to free

    DeleteSpares();
    std::vector<void*> vLeft;
    {
        ScopedLock lock(m_csMessageStore);
        vLeft.swap(m_vMessageStore);
    }
    if (vLeft.empty()) return;
    for (void* pMessage : vLeft) DeleteSpecificMessage(pMessage);

    // These were accepted but never reached a running thread.
    ErrorInfo rec("CDrainer", "EndDrainerNFreeStore");
    char szMessage[128] = {};
    std::snprintf(szMessage, sizeof(szMessage),
                  "%lu message(s) freed unprocessed: the drainer thread had ended.",
                  static_cast<unsigned long>(vLeft.size()));
    CUtilityManager::Report(rec, -9952, -498, szMessage);
}

uint32_t CDrainer::IsFrameworkStarted() {
    ScopedLock lock(m_csFramework);
    return m_nFrameworkStarted;
}

int16_t CDrainer::SetFrameworkStartedFlag() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CDrainer", "SetFrameworkStartedFlag");
    ScopedLock lock(m_csFramework);
    if (m_nFrameworkStarted == 1) {
        CUtilityManager::Report(rec, -9963, -497);
        return -1;
    }
    m_nFrameworkStarted = 1;
    return 0;
}

int16_t CDrainer::ResetFrameworkStartedFlag() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CDrainer", "ResetFrameworkStartedFlag");
    ScopedLock lock(m_csFramework);
    if (m_nFrameworkStarted == 0) {
        CUtilityManager::Report(rec, -9962, -497);
        return -1;
    }
    m_nFrameworkStarted = 0;
    return 0;
}

int CDrainer::DrainerProc(void* pDrainer) {
    static_cast<CDrainer*>(pDrainer)->RunDrainerLoop();
    return 0;
}

void CDrainer::RunDrainerLoop() {
    ErrorInfo rec("CDrainer", "DrainerProc");
    // Waking this thread must not preempt the producer that woke it; the thread's priority stays.
    Thread::YieldToWakers();
    PauseDrainer();  // the first wake-up
    // The whole store is taken in one swap, so producers meet the store's lock once per batch
    // instead of twice per message; the thread alone touches what it holds. The emptied batch
    // goes back in the next swap with its room, so producers append without allocating.
    std::vector<void*> vInHand;
    size_t nNext = 0;  // the next message of vInHand
    // The message of the pass until its processing returned; an exception leaves it here to
    // be freed (never after its deletion began, which could free it twice).
    void* pInPass = nullptr;
    std::vector<void*> vSpent;
    vSpent.reserve(kSpareBatch);
    for (;;) {
        try {
            if (m_bEndNow.load()) break;
            if (nNext == vInHand.size()) {
                vInHand.clear();
                nNext = 0;
                // Once a batch: what the processing kept and is done with is retired.
                const uint32_t nWaitMs = SettleKeptMessages(vSpent, false);
                HandBackSpares(vSpent);
                if (IsDrainedForEnd() && !KeepsAny()) break;
                TakeStore(vInHand);
                if (vInHand.empty()) PauseDrainer(nWaitMs);
                continue;
            }
            void* pMessage = vInHand[nNext++];
            if (pMessage == nullptr) {
                CUtilityManager::Report(rec, -9950, -499, "Message removed null.");
                continue;
            }
            if (GetDrainerStatusFlag() == 1) {
                pInPass = pMessage;
                DoSpecificProcessing(pMessage);
                pInPass = nullptr;
                if (!IsKeptAfterProcessing(pMessage)) Retire(pMessage, vSpent);
            } else {
                // Not started yet: delete unprocessed.
                DeleteSpecificMessage(pMessage);
            }
        } catch (...) {
            AppendExceptionLine();
            void* pLeft = pInPass;
            pInPass = nullptr;
            try {
                if (pLeft != nullptr) DeleteSpecificMessage(pLeft);
            } catch (...) {
                // Its deletion failed as well: leaking it is all that is left.
            }
        }
    }
    try {
        HandBackSpares(vSpent);
        if (KeepsAny()) SettleKeptMessages(vSpent, true);
    } catch (...) {
        AppendExceptionLine();
    }
    // Ended after the message in hand: the rest goes back to the front of the store, whose
    // messages the destruction frees.
    if (nNext < vInHand.size()) {
        ScopedLock lock(m_csMessageStore);
        m_vMessageStore.insert(m_vMessageStore.begin(), vInHand.begin() + static_cast<std::ptrdiff_t>(nNext),
                               vInHand.end());
    }
}

void CDrainer::SetStoreObserver(IStoreObserver* pObserver) {
    ScopedLock lock(m_csMessageStore);
    m_pStoreObserver = pObserver;
}

bool CDrainer::VisitStore(void (*visit)(const void* pMessage, void* pContext), void* pContext) {
    ScopedLock lock(m_csMessageStore);
    if (m_bObserving) return false;
    for (const void* pMessage : m_vMessageStore) visit(pMessage, pContext);
    return true;
}

void CDrainer::TakeStore(std::vector<void*>& vOut) {
    IStoreObserver* pObserver = nullptr;
    {
        ScopedLock lock(m_csMessageStore);
        if (!m_bDrainBound) {
            vOut.swap(m_vMessageStore);
        } else {
            // Ending: only what the store held when the stop began.
            const size_t nTake = std::min(m_nDrainLeft, m_vMessageStore.size());
            vOut.assign(m_vMessageStore.begin(), m_vMessageStore.begin() + static_cast<std::ptrdiff_t>(nTake));
            m_vMessageStore.erase(m_vMessageStore.begin(), m_vMessageStore.begin() + static_cast<std::ptrdiff_t>(nTake));
            m_nDrainLeft -= nTake;
        }
        if (m_pStoreObserver == nullptr || vOut.empty()) return;
        pObserver = m_pStoreObserver;
        m_bObserving = true;
    }
    // Outside the lock, so that producers do not wait for a walk over the batch; a visit of the
    // store meanwhile is refused, as the batch is in neither count.
    pObserver->OnTaken(vOut.data(), vOut.size());
    ScopedLock lock(m_csMessageStore);
    m_bObserving = false;
}

void CDrainer::AppendExceptionLine() {
    char szLine[100] = {};
    std::snprintf(szLine, sizeof(szLine), "%s \t %s::DrainerProc \n",
                  CExceptionLog::TimeText().c_str(), m_strDrainerName.c_str());
    CExceptionLog::AppendLine(szLine);
}
