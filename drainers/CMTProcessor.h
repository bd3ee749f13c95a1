#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "logging/StatusInfo.h"
#include "platform/AutoResetEvent.h"
#include "platform/CriticalSection.h"
#include "platform/ThreadAnnotations.h"

class CDrainer;
class CDrainerGrabber;

// A fixed pool of drainers that share one kind of work, walked through its lifecycle:
// 0 constructed, 1 pool built, 2 threads created, 3 started, 4 stopped. Each step needs
// exactly the state before it. The subclass says what processing and deleting a message
// mean; its operations run on several drainer threads at once.
//
// REQUIRES: every concrete subclass calls ReleaseDrainerGrabber() first in its destructor,
// so the drainers are gone while the subclass's operations still exist.
class CMTProcessor {
public:
    static constexpr uint32_t kStateConstructed = 0;
    static constexpr uint32_t kStatePoolBuilt = 1;
    static constexpr uint32_t kStateFrameworkCreated = 2;
    static constexpr uint32_t kStateStarted = 3;
    static constexpr uint32_t kStateStopped = 4;

    CMTProcessor();
    virtual ~CMTProcessor();
    CMTProcessor(const CMTProcessor&) = delete;
    CMTProcessor& operator=(const CMTProcessor&) = delete;

    // Drainer threads, concurrently.
    virtual StatusInfo DoSpecificProcessing(void* pMessage) = 0;
    virtual StatusInfo DeleteSpecificMessage(void* pMessage) = 0;
    // Drainer threads: whether a processed message may be kept for a producer to fill again
    // (see CDrainer). None is, unless the subclass says so.
    virtual bool IsReusableMessage(void* pMessage);
    // Producer threads, under the drainer's store lock: the spare that is likely filled next
    // (see CDrainer::WarmSpare). Nothing, unless the subclass says so.
    virtual void WarmSpare(void* pSpare);
    // Drainer threads, each about its own messages: what it keeps after their processing and
    // hands back later (see CDrainer). Nothing is kept, unless the subclass says so.
    virtual bool IsKeptAfterProcessing(void* pMessage);
    virtual uint32_t SettleKept(std::vector<void*>& vRelease, keelway::platform::AutoResetEvent* pWake, bool bAbandon);
    virtual bool KeepsAny();

    int16_t InitialiseDataMembers(uint16_t nDrainerCount) EXCLUDES(m_csProcessor);
    int16_t BuildNAddDrainer2Grabber() EXCLUDES(m_csProcessor);
    StatusInfo CreateProcessorFramework(int nThreadPriority) EXCLUDES(m_csProcessor);
    StatusInfo StartProcessorFramework() EXCLUDES(m_csProcessor);
    StatusInfo StopProcessorFramework() EXCLUDES(m_csProcessor);
    // Producers, between start and stop. The next drainer of the pool by round robin; null
    // when there is none.
    CDrainer* GetStore2PostMessage();

    uint32_t GetProcessorState() EXCLUDES(m_csProcessor);
    int16_t SetProcessorState(uint32_t nState) EXCLUDES(m_csProcessor);

protected:
    // Ends the drainer threads still running and destroys the pool with its drainers.
    void ReleaseDrainerGrabber();

private:
    int16_t BuildDrainersLocked() REQUIRES(m_csProcessor);

    // Held while the lifecycle steps call the pool, so it comes before the pool's lock and the
    // drainers' locks. The drainer threads never take it: a stop joins them under it.
    keelway::platform::CriticalSection m_csProcessor;
    uint16_t m_nDrainerCount GUARDED_BY(m_csProcessor) = 0;
    // Producers read it without the lock, between start and stop (GetStore2PostMessage).
    std::unique_ptr<CDrainerGrabber> m_pDrainerGrabber GUARDED_BY(m_csProcessor);
    uint32_t m_nProcessorState GUARDED_BY(m_csProcessor) = kStateConstructed;
};
