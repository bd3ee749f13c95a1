#pragma once
#include <cstdint>
#include <string>

#include "containers/CThreadSafePtrList.h"
#include "platform/CriticalSection.h"
#include "platform/ThreadAnnotations.h"

class CDrainer;
struct ErrorInfo;

// The pool of drainers: walks over every drainer in the order they were added, and hands
// them out by round robin. The pool owns the drainers added to it and destroys them with
// itself, after their threads have ended.
class CDrainerGrabber {
public:
    CDrainerGrabber();
    virtual ~CDrainerGrabber();
    CDrainerGrabber(const CDrainerGrabber&) = delete;
    CDrainerGrabber& operator=(const CDrainerGrabber&) = delete;

    // Takes ownership on success (0); -1 for a null drainer, which is not taken.
    int16_t AddDrainer(CDrainer* pDrainer);
    int16_t CreateFramework4AllDrainer(const std::string& strDrainerName, int nThreadPriority);
    int16_t StartAllDrainer();
    int16_t ResetFramework4AllDrainer();
    // Any thread. The drainers in list order, cyclically; null (logged) for an empty pool.
    CDrainer* GetNextDrainerByRoundRobin();

private:
    // Calls step(drainer) for every drainer in list order under the pool's lock; -1 at a null
    // drainer (logged "Drainer null.") or when step returns false (step logs its own failure).
    template <typename Step>
    int16_t ForEachDrainer(ErrorInfo& rec, Step step) EXCLUDES(m_csGrabber);

    CThreadSafePtrList m_lstDrainers;  // a list with a lock of its own
    CThreadSafePtrList::Position m_posRoundRobin GUARDED_BY(m_csGrabber);
    // Taken before a drainer's own locks: the walks call into the drainers under it. A
    // processor (CMTProcessor) holds its lock while it calls the pool, so that one comes first.
    keelway::platform::CriticalSection m_csGrabber;
};
