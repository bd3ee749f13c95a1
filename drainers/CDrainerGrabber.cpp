#include "drainers/CDrainerGrabber.h"

#include "drainers/CDrainer.h"
#include "logging/CUtilityManager.h"
#include "platform/ScopedLock.h"

using keelway::platform::ScopedLock;

namespace {
constexpr int kListBlockSize = 10;
}

CDrainerGrabber::CDrainerGrabber() : m_lstDrainers(kListBlockSize) {}

CDrainerGrabber::~CDrainerGrabber() {
    ScopedLock lock(m_csGrabber);
    // Each drainer ends its own thread, if it still runs, before it goes.
    CThreadSafePtrList::Position pos = m_lstDrainers.GetHeadPosition();
    while (pos) delete static_cast<CDrainer*>(m_lstDrainers.GetNext(pos));
    m_lstDrainers.RemoveAll();
    m_posRoundRobin = CThreadSafePtrList::Position();
}

int16_t CDrainerGrabber::AddDrainer(CDrainer* pDrainer) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CDrainerGrabber", "AddDrainer");
    ScopedLock lock(m_csGrabber);
    if (pDrainer == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "Parameter null.");
        return -1;
    }
    if (!m_lstDrainers.AddTail(pDrainer)) {
        CUtilityManager::Report(rec, -10000, -499);
        return -1;
    }
    return 0;
}

template <typename Step>
int16_t CDrainerGrabber::ForEachDrainer(ErrorInfo& rec, Step step) {
    ScopedLock lock(m_csGrabber);
    CThreadSafePtrList::Position pos = m_lstDrainers.GetHeadPosition();
    while (pos) {
        auto* pDrainer = static_cast<CDrainer*>(m_lstDrainers.GetNext(pos));
        if (pDrainer == nullptr) {
            CUtilityManager::Report(rec, -9950, -499, "Drainer null.");
            return -1;
        }
        if (!step(*pDrainer)) return -1;
    }
    return 0;
}

int16_t CDrainerGrabber::CreateFramework4AllDrainer(const std::string& strDrainerName,
                                                    int nThreadPriority) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CDrainerGrabber", "CreateFramework4AllDrainer");
    return ForEachDrainer(rec, [&](CDrainer& drainer) {
        if (drainer.CreateDrainerFramework(strDrainerName, nThreadPriority).nStatus != -1) {
            return true;
        }
        CUtilityManager::Report(rec, -9969, -499, "Drainer Framework.");
        return false;
    });
}

int16_t CDrainerGrabber::StartAllDrainer() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CDrainerGrabber", "StartAllDrainer");
    return ForEachDrainer(rec, [&rec](CDrainer& drainer) {
        if (drainer.StartDrainer().nStatus != -1) return true;
        CUtilityManager::Report(rec, -10000, -499, "Drainer Framework.");
        return false;
    });
}

int16_t CDrainerGrabber::ResetFramework4AllDrainer() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CDrainerGrabber", "ResetFramework4AllDrainer");
    // The stop delivers what was accepted before it began, in every store at once.
    ForEachDrainer(rec, [](CDrainer& drainer) {
        drainer.MarkDrainBound();
        return true;
    });
    return ForEachDrainer(rec, [](CDrainer& drainer) {
        drainer.ResetDrainerFramework();
        return true;
    });
}

CDrainer* CDrainerGrabber::GetNextDrainerByRoundRobin() {
    if (g_pcUtilityManager == nullptr) return nullptr;
    ErrorInfo rec("CDrainerGrabber", "GetNextDrainerByRoundRobin");
    ScopedLock lock(m_csGrabber);
    if (!m_posRoundRobin) m_posRoundRobin = m_lstDrainers.GetHeadPosition();
    if (!m_posRoundRobin) {
        CUtilityManager::Report(rec, -9950, -499, "Drainer null.");
        return nullptr;
    }
    // Empty after the tail, so the next call starts again at the head.
    return static_cast<CDrainer*>(m_lstDrainers.GetNext(m_posRoundRobin));
}
