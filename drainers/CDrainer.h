#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drainers/IStoreObserver.h"
#include "logging/StatusInfo.h"
#include "platform/AutoResetEvent.h"
#include "platform/CriticalSection.h"
#include "platform/Thread.h"
#include "platform/ThreadAnnotations.h"

// One worker thread with its own first-in first-out store of untyped messages. What
// processing and deleting a message mean is the subclass's business.
//
// Lifecycle: construct, CreateDrainerFramework, StartDrainer, any number of AddToStore
// (also before StartDrainer), ResetDrainerFramework. A reset drainer is not created again.
//
// A message belongs to the store from AddToStore until the drainer thread removes it; the
// thread then ends its life through DeleteSpecificMessage. On reset the thread first takes
// every message still in the store through the usual handling, then ends. Messages that reach
// the store after that are freed through DeleteSpecificMessage when the drainer is destroyed.
//
// Spares: a message the subclass calls reusable is not deleted after its processing but kept
// (a bounded number of them) for a producer to take with TakeSpare and fill again, so that
// producers and the thread do not allocate and free a message each, on two threads. The
// thread hands its spent messages back in small batches under the store's lock.
//
// REQUIRES: every concrete subclass calls EndDrainerNFreeStore() first in its destructor, so
// the thread is gone and the stragglers are freed while the subclass's operations still exist.
class CDrainer {
public:
    CDrainer();
    virtual ~CDrainer();
    CDrainer(const CDrainer&) = delete;
    CDrainer& operator=(const CDrainer&) = delete;

    // Drainer thread. The result is not looked at by the loop.
    virtual StatusInfo DoSpecificProcessing(void* pMessage) = 0;
    // Drainer thread (or the destroying thread for messages left in the store): ends the
    // message's life.
    virtual StatusInfo DeleteSpecificMessage(void* pMessage) = 0;
    // Drainer thread, after the message's processing: whether it may be kept as a spare
    // instead of being deleted. None is, unless the subclass says so.
    virtual bool IsReusableMessage(void* pMessage);
    // Any thread, at the end of AddToStore under the store's lock: the spare that the next
    // TakeSpare returns unless more are handed back first. The subclass may have its memory
    // brought to the calling core before then (the lines the drainer thread wrote last would
    // otherwise be fetched one by one while the next producer fills it); asked for as the call
    // ends, they hold up nothing the call still does. Nothing, unless the subclass says so.
    virtual void WarmSpare(void* pSpare);

    // Drainer thread, after a message's processing: true when the subclass keeps the message
    // for now (it hands it back through SettleKept). None is kept, unless the subclass says so.
    virtual bool IsKeptAfterProcessing(void* pMessage);
    // Drainer thread, after every batch, when a wait it asked for has passed, and (while it
    // keeps any) before the thread ends: moves the messages it keeps no longer into vRelease
    // (the thread then deletes them or keeps them as spares) and returns how long the thread
    // may wait for work before the next call (kNoSettleWait: not before more work). pWake is
    // the thread's wake-up event, for the subclass to have set when it wants a call sooner.
    // bAbandon: the thread ends at once; everything kept goes into vRelease.
    static constexpr uint32_t kNoSettleWait = 0xFFFFFFFFu;
    virtual uint32_t SettleKept(std::vector<void*>& vRelease, keelway::platform::AutoResetEvent* pWake,
                                bool bAbandon);
    // Drainer thread: whether any processed message is still kept.
    virtual bool KeepsAny();

    // Spares kept at most; more are deleted.
    static constexpr size_t kMaxSpares = 64;

    // Controlling thread, once. Creates the wake-up event and the thread, waits until the
    // thread runs. Until StartDrainer the thread deletes messages unprocessed.
    StatusInfo CreateDrainerFramework(const std::string& strDrainerName, int nThreadPriority);
    // Controlling thread. From now on messages are processed.
    StatusInfo StartDrainer() EXCLUDES(m_csDrainerStatus);
    // Any thread. The store has no size limit.
    StatusInfo AddToStore(void* pMessage) EXCLUDES(m_csMessageStore);
    // Any thread. A processed message to fill again, now the caller's; null when none is kept.
    void* TakeSpare() EXCLUDES(m_csMessageStore);
    // Drainer thread. The front message, or null (logged) when the store is empty.
    void* RemoveFromStore() EXCLUDES(m_csMessageStore);
    bool IsStoreEmpty() EXCLUDES(m_csMessageStore);
    // Drainer thread: waits for the next wake-up, dozing briefly before it blocks (see
    // AutoResetEvent::Doze), so producers that signal meanwhile wake no one. 0, or -1 when the
    // wait failed.
    int16_t PauseDrainer();
    // The same wait, ended after nTimeoutMs (kNoSettleWait: none) when nothing wakes it first.
    int16_t PauseDrainer(uint32_t nTimeoutMs);
    // Called by AddToStore with the store lock held. 0, or -1 when the event was not set.
    int16_t ResumeDrainer() REQUIRES(m_csMessageStore);
    // Controlling thread. Lets the thread finish the store, then ends it and joins it.
    void ResetDrainerFramework();
    // Controlling thread, before ResetDrainerFramework: the messages in the store now are the
    // last that the reset lets the thread take (without it the reset counts them itself). A
    // stop marks every drainer first, so draining one lets no other's store grow the stop.
    void MarkDrainBound() EXCLUDES(m_csMessageStore);

    // Controlling thread: from the next batch on, the thread tells pObserver (not owned; null:
    // none) what it takes from the store.
    void SetStoreObserver(IStoreObserver* pObserver) EXCLUDES(m_csMessageStore);
    // Any thread: calls visit(message, context) for each message in the store, in order, under
    // the store's lock (producers wait meanwhile, so visit is quick). false, visiting nothing,
    // while the thread is telling its observer about a batch it took: try again.
    bool VisitStore(void (*visit)(const void* pMessage, void* pContext), void* pContext) EXCLUDES(m_csMessageStore);

    // 0 until the framework is created.
    uint32_t GetThreadID() const { return m_dwThreadID.load(); }
    uint32_t IsFrameworkStarted() EXCLUDES(m_csFramework);
    int16_t SetFrameworkStartedFlag() EXCLUDES(m_csFramework);
    int16_t ResetFrameworkStartedFlag() EXCLUDES(m_csFramework);
    int32_t GetDrainerStatusFlag() const { return m_lDrainerStatusFlag.load(); }
    int16_t SetDrainerStatusFlag() EXCLUDES(m_csDrainerStatus);

    // The thread procedure; pDrainer is the drainer.
    static int DrainerProc(void* pDrainer);

protected:
    // Ends a thread that is still running (after the message in hand, without draining), then
    // frees every message left in the store through DeleteSpecificMessage and logs one record
    // that counts them. Safe to call more than once.
    void EndDrainerNFreeStore();

private:
    void RunDrainerLoop();
    // Drainer thread: moves the whole store into vOut (which must be empty, and whose room the
    // store keeps); once the drain is bound, only as much of it as the bound has left.
    void TakeStore(std::vector<void*>& vOut) EXCLUDES(m_csMessageStore);
    // Drainer thread: the reset asked it to end and it has taken what the store held then.
    bool IsDrainedForEnd() EXCLUDES(m_csMessageStore);
    // The messages in the store now are the last the thread takes (MarkDrainBound's work).
    void BindDrainLocked() REQUIRES(m_csMessageStore);
    // Sets the end request, wakes the thread and joins it. false when it could not be woken.
    bool EndDrainerThread(uint32_t& dwErrorNumber);
    void AppendExceptionLine();
    // Drainer thread: a processed message goes to vSpent when it is reusable, else it is
    // deleted; a full vSpent is handed back.
    void Retire(void* pMessage, std::vector<void*>& vSpent);
    // Drainer thread: moves vSpent into the spares, deleting what does not fit.
    void HandBackSpares(std::vector<void*>& vSpent);
    // Deletes every spare; the thread has ended.
    void DeleteSpares();
    // Drainer thread: SettleKept, then the released messages retired; the wait it allows.
    uint32_t SettleKeptMessages(std::vector<void*>& vSpent, bool bAbandon);

    // Locks: m_csMessageStore, m_csFramework and m_csDrainerStatus are never held together.
    // Every operation of the subclass, and the observer's OnTaken, run without them; only
    // VisitStore's visit and WarmSpare run under m_csMessageStore. A pool (CDrainerGrabber)
    // holds its own lock while it walks its drainers, so that one comes before these.
    //
    // Written by the controlling thread while creating (under m_csMessageStore, since
    // producers use it under that lock), then read by every thread.
    std::unique_ptr<keelway::platform::AutoResetEvent> m_hDrainerEvent;
    std::atomic<uint32_t> m_dwThreadID{0};
    // Controlling thread only.
    std::unique_ptr<keelway::platform::Thread> m_pDrainerThread;
    // Set before the thread starts; read by the thread.
    std::string m_strDrainerName;
    // Read without a lock; m_csDrainerStatus makes StartDrainer's look and raise one step.
    std::atomic<int32_t> m_lDrainerStatusFlag{0};
    keelway::platform::CriticalSection m_csDrainerStatus;
    // The store: messages, spares, the observer and the drain bound.
    keelway::platform::CriticalSection m_csMessageStore;
    std::vector<void*> m_vMessageStore GUARDED_BY(m_csMessageStore);
    std::vector<void*> m_vSpares GUARDED_BY(m_csMessageStore);
    IStoreObserver* m_pStoreObserver GUARDED_BY(m_csMessageStore) = nullptr;
    bool m_bObserving GUARDED_BY(m_csMessageStore) = false;  // the observer is told of a batch now
    // Whether the framework is created (IsFrameworkStarted).
    keelway::platform::CriticalSection m_csFramework;
    uint32_t m_nFrameworkStarted GUARDED_BY(m_csFramework) = 0;

    // Set by the reset, under m_csMessageStore: the thread ends once it has taken the
    // m_nDrainLeft messages that the store held at that moment (counted down under that lock).
    std::atomic<bool> m_bEndWhenDrained{false};
    size_t m_nDrainLeft GUARDED_BY(m_csMessageStore) = 0;
    bool m_bDrainBound GUARDED_BY(m_csMessageStore) = false;  // m_nDrainLeft is fixed
    // Set by destruction: the thread ends after the message in hand.
    std::atomic<bool> m_bEndNow{false};
};
