#include "drainers/CMTProcessor.h"

#include "drainers/CDrainerGrabber.h"
#include "drainers/CProcessorDrainer.h"
#include "logging/CUtilityManager.h"
#include "platform/ScopedLock.h"

using keelway::platform::ScopedLock;

namespace {
const char* const kDrainerName = "KeelwayDll";
}

bool CMTProcessor::IsReusableMessage(void*) { return false; }

void CMTProcessor::WarmSpare(void*) {}

bool CMTProcessor::IsKeptAfterProcessing(void*) { return false; }

uint32_t CMTProcessor::SettleKept(std::vector<void*>&, keelway::platform::AutoResetEvent*, bool) {
    return CDrainer::kNoSettleWait;
}

bool CMTProcessor::KeepsAny() { return false; }

CMTProcessor::CMTProcessor() = default;

CMTProcessor::~CMTProcessor() { ReleaseDrainerGrabber(); }

void CMTProcessor::ReleaseDrainerGrabber() {
    std::unique_ptr<CDrainerGrabber> pGrabber;
    {
        ScopedLock lock(m_csProcessor);
        pGrabber = std::move(m_pDrainerGrabber);
    }
    // Destroying the pool ends any thread still running and frees what is left in the stores.
    pGrabber.reset();
}

int16_t CMTProcessor::InitialiseDataMembers(uint16_t nDrainerCount) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CMTProcessor", "InitialiseDataMembers");
    ScopedLock lock(m_csProcessor);
    if (m_nProcessorState != kStateConstructed) {
        CUtilityManager::Report(rec, -10000, -499, "Processor state.");
        return -1;
    }
    m_nDrainerCount = nDrainerCount;
    m_pDrainerGrabber = std::make_unique<CDrainerGrabber>();
    if (BuildDrainersLocked() != 0) {
        CUtilityManager::Report(rec, -10000, -499);
        return -1;
    }
    m_nProcessorState = kStatePoolBuilt;
    return 0;
}

int16_t CMTProcessor::BuildNAddDrainer2Grabber() {
    if (g_pcUtilityManager == nullptr) return -1;
    ScopedLock lock(m_csProcessor);
    return BuildDrainersLocked();
}

int16_t CMTProcessor::BuildDrainersLocked() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CMTProcessor", "BuildNAddDrainer2Grabber");
    if (!m_pDrainerGrabber) {
        CUtilityManager::Report(rec, -9950, -499, "Drainer Grabber null.");
        return -1;
    }
    for (uint16_t i = 0; i < m_nDrainerCount; ++i) {
        auto pDrainer = std::make_unique<CProcessorDrainer>(this);
        if (m_pDrainerGrabber->AddDrainer(pDrainer.get()) != 0) {
            CUtilityManager::Report(rec, -10000, -499);
            return -1;
        }
        pDrainer.release();  // the pool owns it now
    }
    return 0;
}

StatusInfo CMTProcessor::CreateProcessorFramework(int nThreadPriority) {
    if (g_pcUtilityManager == nullptr) return StatusInfo::Failure();
    ErrorInfo rec("CMTProcessor", "CreateProcessorFramework");
    ScopedLock lock(m_csProcessor);
    if (m_nProcessorState != kStatePoolBuilt) {
        CUtilityManager::Report(rec, -10000, -499);
        return StatusInfo::Failure();
    }
    if (!m_pDrainerGrabber) {
        CUtilityManager::Report(rec, -9950, -499, "Drainer Grabber null.");
        return StatusInfo::Failure();
    }
    if (m_pDrainerGrabber->CreateFramework4AllDrainer(kDrainerName, nThreadPriority) != 0) {
        CUtilityManager::Report(rec, -10000, -499);
        return StatusInfo::Failure();
    }
    m_nProcessorState = kStateFrameworkCreated;
    return StatusInfo::Success();
}

StatusInfo CMTProcessor::StartProcessorFramework() {
    if (g_pcUtilityManager == nullptr) return StatusInfo::Failure();
    ErrorInfo rec("CMTProcessor", "StartProcessorFramework");
    ScopedLock lock(m_csProcessor);
    if (m_nProcessorState != kStateFrameworkCreated) {
        CUtilityManager::Report(rec, -10000, -499);
        return StatusInfo::Failure();
    }
    if (!m_pDrainerGrabber) {
        CUtilityManager::Report(rec, -9950, -499, "Drainer Grabber null.");
        return StatusInfo::Failure();
    }
    if (m_pDrainerGrabber->StartAllDrainer() != 0) {
        CUtilityManager::Report(rec, -10000, -499);
        return StatusInfo::Failure();
    }
    m_nProcessorState = kStateStarted;
    return StatusInfo::Success();
}

StatusInfo CMTProcessor::StopProcessorFramework() {
    if (g_pcUtilityManager == nullptr) return StatusInfo::Failure();
    ErrorInfo rec("CMTProcessor", "StopProcessorFramework");
    ScopedLock lock(m_csProcessor);
    if (m_nProcessorState != kStateStarted) {
        CUtilityManager::Report(rec, -10000, -499);
        return StatusInfo::Failure();
    }
    if (!m_pDrainerGrabber) {
        CUtilityManager::Report(rec, -9950, -499, "Drainer Grabber null.");
        return StatusInfo::Failure();
    }
    if (m_pDrainerGrabber->ResetFramework4AllDrainer() != 0) {
        CUtilityManager::Report(rec, -10000, -499);
        return StatusInfo::Failure();
    }
    m_nProcessorState = kStateStopped;
    return StatusInfo::Success();
}

// The pool is made before producers start and destroyed after they stopped, an order of the
// lifecycle that the analysis cannot see: the pointer is read without the processor's lock.
CDrainer* CMTProcessor::GetStore2PostMessage() NO_THREAD_SAFETY_ANALYSIS {
    if (g_pcUtilityManager == nullptr) return nullptr;
    ErrorInfo rec("CMTProcessor", "GetStore2PostMessage");
    // No processor lock: only the pool's own lock, inside the round robin.
    CDrainerGrabber* pGrabber = m_pDrainerGrabber.get();
    if (pGrabber == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "Drainer Grabber null.");
        return nullptr;
    }
    return pGrabber->GetNextDrainerByRoundRobin();
}

uint32_t CMTProcessor::GetProcessorState() {
    ScopedLock lock(m_csProcessor);
    return m_nProcessorState;
}

int16_t CMTProcessor::SetProcessorState(uint32_t nState) {
    ScopedLock lock(m_csProcessor);
    m_nProcessorState = nState;
    return 0;
}
