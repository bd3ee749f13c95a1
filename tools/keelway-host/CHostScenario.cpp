#include "tools/keelway-host/CHostScenario.h"

#include <algorithm>
#include <cstdio>

#include "platform/Clock.h"
#include "platform/HighResolutionClock.h"
#include "platform/MonotonicClock.h"
#include "tools/keelway-host/CProgressReporter.h"
#include "tools/keelway-host/CRecordBuilder.h"

namespace keelway::host {

using keelway::platform::AutoResetEvent;
using keelway::platform::HighResolutionClock;
using keelway::platform::MonotonicClock;
using keelway::platform::Thread;

// One host thread: its share of the messages and what it saw. Only its own thread writes the
// vectors until it has finished.
struct CHostScenario::HostThread {
    CHostScenario* pOwner = nullptr;
    uint32_t nThread = 0;
    uint64_t nOffset = 0;  // messages of the threads before this one
    uint64_t nCount = 0;
    AutoResetEvent cGo;
    // Every message of the thread, built before the clock starts.
    struct Prepared {
        std::string strPayload;
        uint32_t nInstance = 0;
        int16_t nCode = 0;
        uint64_t nHash = 0;
    };
    std::vector<Prepared> vPrepared;
    std::atomic<uint64_t> nSent{0};
    std::vector<AcceptedMessage> vAccepted;
    std::vector<uint32_t> vLatencies;
    std::vector<uint64_t> vRefused;
    std::unique_ptr<Thread> pThread;
};

CHostScenario::CHostScenario(const CHostOptions& options, CKeelwayLibrary& library,
                             const CPayloadSource& payloads, CHostConsole& console)
    : m_rOptions(options), m_rLibrary(library), m_rPayloads(payloads), m_rConsole(console) {
    const size_t used = std::min<size_t>(options.m_vInstances.size(), KEELWAY_MAX_INSTANCES);
    for (uint32_t i = 0; i < used; ++i) {
        const int16_t kind = options.m_vInstances[i].nTransactionKind;
        if (kind == KEELWAY_TRANSACTIONAL) m_nDefaultTarget = static_cast<int>(i);
        if (kind == KEELWAY_NON_TRANSACTIONAL) m_nNonTransTarget = static_cast<int>(i);
        if (kind == KEELWAY_TRANSACTIONAL || kind == KEELWAY_NON_TRANSACTIONAL) {
            m_vSpecificTargets.push_back(i);
        }
    }
    m_vEntities = options.m_vEntities;
    uint32_t generated = options.m_nEntityCount;
    if (generated == 0 && m_vEntities.empty()) generated = static_cast<uint32_t>(m_vSpecificTargets.size());
    for (uint32_t n = 1; n <= generated && !m_vSpecificTargets.empty(); ++n) {
        char code[8];
        std::snprintf(code, sizeof(code), "E%04u", n % 10000);
        const InstanceSpec& owner = options.m_vInstances[m_vSpecificTargets[(n - 1) % m_vSpecificTargets.size()]];
        m_vEntities.push_back({code, std::string("Entity ") + code, owner.nRecoveryID});
    }
    m_vRefused.assign(options.m_vInstances.size(), 0);
}

CHostScenario::~CHostScenario() {
    // Threads that never got their start signal would wait for ever.
    for (auto& work : m_vThreads) {
        if (work->pThread) {
            work->cGo.Set();
            work->pThread->Join();
        }
    }
}

bool CHostScenario::CheckRoutes(std::string* error) const {
    if (m_rOptions.m_nShareSpecific > 0 && m_vSpecificTargets.empty()) {
        *error = "the specific route has a share but no instance has transaction kind 0 or 1";
        return false;
    }
    if (m_rOptions.m_nShareDefault > 0 && m_nDefaultTarget < 0) {
        *error = "the default route has a share but no instance is transactional (kind 1)";
        return false;
    }
    if (m_rOptions.m_nShareNonTrans > 0 && m_nNonTransTarget < 0) {
        *error = "the non-transactional route has a share but no instance has kind 0";
        return false;
    }
    return true;
}

double CHostScenario::Seconds(uint64_t fromNs, uint64_t toNs) {
    return toNs > fromNs ? static_cast<double>(toNs - fromNs) / 1e9 : 0.0;
}

bool CHostScenario::Expect(const char* call, int16_t result, const std::string& detail) {
    if (result == 0) return true;
    m_vFailures.push_back(std::string(call) + (detail.empty() ? "" : " (" + detail + ")") +
                          " returned " + std::to_string(result));
    return false;
}

void CHostScenario::Route(uint64_t globalIndex, uint64_t& specificCounter, uint32_t thread,
                          uint32_t* instance, int16_t* code) const {
    const uint64_t total = m_rOptions.m_nShareSpecific + m_rOptions.m_nShareDefault + m_rOptions.m_nShareNonTrans;
    // A fixed stride spreads the routes evenly over the run and is the same on every run.
    const uint64_t slot = (globalIndex * 7919u + 13u) % total;
    if (slot < m_rOptions.m_nShareSpecific) {
        *code = KEELWAY_MSG_SEND_SPECIFIC;
        *instance = m_vSpecificTargets[(specificCounter++ + thread) % m_vSpecificTargets.size()];
    } else if (slot < m_rOptions.m_nShareSpecific + m_rOptions.m_nShareDefault) {
        *code = KEELWAY_MSG_SEND_DEFAULT;
        *instance = static_cast<uint32_t>(m_nDefaultTarget);
    } else {
        *code = KEELWAY_MSG_SEND_NON_TRANS;
        *instance = static_cast<uint32_t>(m_nNonTransTarget);
    }
}

int CHostScenario::HostThreadProc(void* parameter) {
    HostThread* work = static_cast<HostThread*>(parameter);
    work->pOwner->Prepare(*work);
    work->pOwner->m_nPrepared.fetch_add(1);
    work->pOwner->m_cThreadPrepared.Set();
    work->cGo.Wait();
    work->pOwner->SendAll(*work);
    work->pOwner->m_nFinished.fetch_add(1);
    work->pOwner->m_cThreadDone.Set();
    return 0;
}

void CHostScenario::Prepare(HostThread& work) {
    uint64_t specificCounter = 0;
    work.vPrepared.resize(work.nCount);
    for (uint64_t i = 0; i < work.nCount; ++i) {
        HostThread::Prepared& message = work.vPrepared[i];
        m_rPayloads.Payload(work.nThread, work.nOffset, i, &message.strPayload);
        Route(work.nOffset + i, specificCounter, work.nThread, &message.nInstance, &message.nCode);
        message.nHash = CQueueChecker::Hash(message.strPayload);
    }
    work.vAccepted.reserve(work.nCount);
    work.vLatencies.reserve(work.nCount);
    work.vRefused.assign(m_rOptions.m_vInstances.size(), 0);
}

void CHostScenario::SendAll(HostThread& work) {
    // One record per thread, reused: a host keeps its buffers.
    std::unique_ptr<SendToKeelwayMsg> record(new SendToKeelwayMsg);
    *record = SendToKeelwayMsg{};
    uint32_t previousLength = 0;
    const uint32_t recordSize = static_cast<uint32_t>(sizeof(SendToKeelwayMsg));
    for (uint64_t i = 0; i < work.nCount; ++i) {
        const HostThread::Prepared& message = work.vPrepared[i];
        const std::string& payload = message.strPayload;
        CRecordBuilder::FillSend(*record, message.nCode, m_rOptions.m_vInstances[message.nInstance].nRecoveryID,
                                 payload, previousLength);
        previousLength = static_cast<uint32_t>(payload.size());

        const uint64_t before = HighResolutionClock::Nanoseconds();
        const int16_t result = m_rLibrary.SendToKeelway(record.get(), recordSize);
        const uint64_t after = HighResolutionClock::Nanoseconds();
        const uint64_t took = after - before;
        work.vLatencies.push_back(took > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(took));
        if (result == 0) {
            work.vAccepted.push_back({message.nInstance, work.nThread, previousLength, i, message.nHash});
        } else {
            work.vRefused[message.nInstance]++;
        }
        work.nSent.store(i + 1, std::memory_order_relaxed);
    }
    std::vector<HostThread::Prepared>().swap(work.vPrepared);
}

bool CHostScenario::Lifecycle() {
    if (m_rOptions.m_bSetLogEnable) {
        Expect("SetErrorLogDrainerEnableKW", m_rLibrary.SetErrorLogDrainerEnableKW(m_rOptions.m_nLogEnable));
    }
    if (m_rOptions.m_bSetLogSize) {
        Expect("SetErrorLogDrainerFileSizeKW", m_rLibrary.SetErrorLogDrainerFileSizeKW(m_rOptions.m_nLogSize));
    }
    Expect("InitializeKeelwayErrorLoggerThread", m_rLibrary.InitializeKeelwayErrorLoggerThread());

    const uint32_t startupTime = static_cast<uint32_t>(keelway::platform::Clock::SecondsSince1970());
    const ChannelInitialisationParameters init = CRecordBuilder::Initialisation(m_rOptions, startupTime);
    if (!Expect("InitialiseKeelway", m_rLibrary.InitialiseKeelway(&init, sizeof(init)))) return false;

    const SyncKeelwayMsg syncStart = CRecordBuilder::SyncStart();
    if (!Expect("SynchronizeKeelwayInfo", m_rLibrary.SynchronizeKeelwayInfo(&syncStart, sizeof(syncStart)),
                "start")) {
        return false;
    }
    for (const EntitySpec& entity : m_vEntities) {
        const SyncKeelwayMsg info = CRecordBuilder::SyncEntity(entity);
        Expect("SynchronizeKeelwayInfo", m_rLibrary.SynchronizeKeelwayInfo(&info, sizeof(info)),
               "entity " + entity.strCode);
    }
    const SyncKeelwayMsg syncEnd = CRecordBuilder::SyncEnd();
    if (!Expect("SynchronizeKeelwayInfo", m_rLibrary.SynchronizeKeelwayInfo(&syncEnd, sizeof(syncEnd)),
                "end")) {
        return false;
    }

    const StartupParameter start = CRecordBuilder::Start();
    if (!Expect("StartKeelway", m_rLibrary.StartKeelway(&start, sizeof(start)))) return false;

    for (uint32_t i : m_vSpecificTargets) {
        const int16_t id = m_rOptions.m_vInstances[i].nRecoveryID;
        const auto& closed = m_rOptions.m_vClosedInstances;
        if (std::find(closed.begin(), closed.end(), id) != closed.end()) continue;
        const KeelwayStateMsg open = CRecordBuilder::State(KEELWAY_STATE_OPEN, id);
        Expect("SetKeelwayState", m_rLibrary.SetKeelwayState(&open, sizeof(open)),
               "open, recovery ID " + std::to_string(id));
    }
    return true;
}

bool CHostScenario::SendPhase() {
    const uint32_t threads = m_rOptions.m_nHostThreads;
    const uint64_t total = m_rOptions.m_nMessageCount;
    uint64_t offset = 0;
    for (uint32_t t = 0; t < threads; ++t) {
        auto work = std::make_unique<HostThread>();
        work->pOwner = this;
        work->nThread = t;
        work->nOffset = offset;
        work->nCount = total / threads + (t < total % threads ? 1 : 0);
        offset += work->nCount;
        m_vThreadOffsets.push_back(work->nOffset);
        m_vThreads.push_back(std::move(work));
    }
    for (auto& work : m_vThreads) {
        uint32_t error = 0;
        work->pThread = Thread::Start(&CHostScenario::HostThreadProc, work.get(), Thread::kPriorityNormal, &error);
        if (!work->pThread) {
            m_vFailures.push_back("cannot start a host thread (error " + std::to_string(error) + ")");
            return false;
        }
        work->pThread->WaitUntilRunning();
    }
    // The clock starts once every thread has built its messages.
    while (m_nPrepared.load() < threads) m_cThreadPrepared.Wait();

    CProgressReporter progress(m_rConsole, m_rOptions.m_eProgress, total, "sent");
    const uint64_t startMs = MonotonicClock::Milliseconds();
    m_nSendStartNs = HighResolutionClock::Nanoseconds();
    for (auto& work : m_vThreads) work->cGo.Set();
    while (m_nFinished.load() < threads) {
        if (m_cThreadDone.Wait(progress.IntervalMs()) == AutoResetEvent::WaitResult::Signalled) continue;
        uint64_t sent = 0;
        for (auto& work : m_vThreads) sent += work->nSent.load(std::memory_order_relaxed);
        progress.Update(sent, MonotonicClock::Milliseconds() - startMs);
    }
    m_nSendEndNs = HighResolutionClock::Nanoseconds();
    progress.Finish(total, MonotonicClock::Milliseconds() - startMs);

    for (auto& work : m_vThreads) {
        work->pThread->Join();
        work->pThread.reset();
        for (size_t i = 0; i < m_vRefused.size(); ++i) m_vRefused[i] += work->vRefused[i];
        m_vLatencies.insert(m_vLatencies.end(), work->vLatencies.begin(), work->vLatencies.end());
        std::vector<uint32_t>().swap(work->vLatencies);
        m_vAccepted.push_back(std::move(work->vAccepted));
    }
    m_nSendCalls = m_vLatencies.size();
    std::sort(m_vLatencies.begin(), m_vLatencies.end());
    uint64_t refused = 0;
    for (uint64_t r : m_vRefused) refused += r;
    if (refused > 0) {
        m_vFailures.push_back("SendToKeelway returned -1 for " + std::to_string(refused) + " of " +
                              std::to_string(m_nSendCalls) + " messages");
    }
    m_bSent = true;
    return true;
}

int CHostScenario::StopThreadProc(void* parameter) {
    CHostScenario* self = static_cast<CHostScenario*>(parameter);
    const StopParameters stop = CRecordBuilder::Stop();
    self->m_nStopResult = self->m_rLibrary.StopKeelway(&stop, sizeof(stop));
    self->m_cStopDone.Set();
    return 0;
}

bool CHostScenario::StopPhase() {
    // The stop delivers everything the send threads still hold, which takes a while after a
    // burst; it runs on a thread of its own so that this one can show how far delivery is.
    // No other call into the library is made meanwhile.
    uint32_t error = 0;
    std::unique_ptr<Thread> stopper =
        Thread::Start(&CHostScenario::StopThreadProc, this, Thread::kPriorityNormal, &error);
    if (!stopper) {
        m_vFailures.push_back("cannot start the thread that stops the library (error " +
                              std::to_string(error) + ")");
        return false;
    }
    uint64_t accepted = 0;
    for (const auto& perThread : m_vAccepted) accepted += perThread.size();
    CProgressReporter progress(m_rConsole, m_pDeliveryCounter ? m_rOptions.m_eProgress : ProgressMode::None, accepted,
                               "delivered (stopping)");
    const uint64_t startMs = MonotonicClock::Milliseconds();
    while (m_cStopDone.Wait(progress.IntervalMs()) != AutoResetEvent::WaitResult::Signalled) {
        progress.Update(m_pDeliveryCounter(m_pDeliveryContext), MonotonicClock::Milliseconds() - startMs);
    }
    stopper->Join();
    m_nStopEndNs = HighResolutionClock::Nanoseconds();
    m_bStopped = Expect("StopKeelway", m_nStopResult);
    if (m_pDeliveryCounter) progress.Finish(m_pDeliveryCounter(m_pDeliveryContext), MonotonicClock::Milliseconds() - startMs);
    return true;
}

bool CHostScenario::Run() {
    if (Lifecycle()) {
        if (!SendPhase()) return false;
        if (!StopPhase()) return false;
    }
    return true;
}

}  // namespace keelway::host
