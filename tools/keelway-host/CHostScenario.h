#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/AutoResetEvent.h"
#include "platform/Thread.h"
#include "tools/keelway-host/CHostConsole.h"
#include "tools/keelway-host/CHostOptions.h"
#include "tools/keelway-host/CKeelwayLibrary.h"
#include "tools/keelway-host/CPayloadSource.h"
#include "tools/keelway-host/CQueueChecker.h"

namespace keelway::host {

// Drives the library through one host session: error-log settings and thread, initialise,
// synchronise, start, open the queues, send from the host threads, stop. Lifecycle calls run on
// the calling thread; sends on the host threads.
class CHostScenario {
public:
    CHostScenario(const CHostOptions& options, CKeelwayLibrary& library,
                  const CPayloadSource& payloads, CHostConsole& console);
    ~CHostScenario();
    CHostScenario(const CHostScenario&) = delete;
    CHostScenario& operator=(const CHostScenario&) = delete;

    // Checks that every route with a share has an instance to go to; false with *error.
    bool CheckRoutes(std::string* error) const;

    // Counts the messages delivered so far, for the progress of the stop (which delivers what
    // the send threads still hold). Called on the calling thread of Run only.
    using DeliveryCounter = uint64_t (*)(void* context);
    void SetDeliveryCounter(DeliveryCounter counter, void* context) {
        m_pDeliveryCounter = counter;
        m_pDeliveryContext = context;
    }

    // Runs the session. Failed calls are collected in Failures(); sending is skipped when the
    // library could not be started. Returns false only when a host thread could not be started.
    bool Run();

    const std::vector<std::string>& Failures() const { return m_vFailures; }
    const std::vector<std::vector<AcceptedMessage>>& Accepted() const { return m_vAccepted; }
    const std::vector<uint64_t>& ThreadOffsets() const { return m_vThreadOffsets; }
    // Per instance: SendToKeelway calls that returned -1.
    const std::vector<uint64_t>& Refused() const { return m_vRefused; }
    // Nanoseconds of every SendToKeelway call, sorted.
    const std::vector<uint32_t>& Latencies() const { return m_vLatencies; }
    uint64_t SendCalls() const { return m_nSendCalls; }
    double SendSeconds() const { return Seconds(m_nSendStartNs, m_nSendEndNs); }
    double EndToEndSeconds() const { return Seconds(m_nSendStartNs, m_nStopEndNs); }
    double StopSeconds() const { return Seconds(m_nSendEndNs, m_nStopEndNs); }
    bool Sent() const { return m_bSent; }
    bool Stopped() const { return m_bStopped; }
    // The entities given to the synchronisation.
    const std::vector<EntitySpec>& Entities() const { return m_vEntities; }

private:
    struct HostThread;

    static int HostThreadProc(void* parameter);
    static int StopThreadProc(void* parameter);
    bool StopPhase();
    static double Seconds(uint64_t fromNs, uint64_t toNs);
    // Host thread, before the clock starts: builds every payload, route and hash of its messages.
    void Prepare(HostThread& work);
    void SendAll(HostThread& work);
    bool Expect(const char* call, int16_t result, const std::string& detail = std::string());
    bool Lifecycle();
    bool SendPhase();
    // The instance and message code of the n-th message of a host thread.
    void Route(uint64_t globalIndex, uint64_t& specificCounter, uint32_t thread,
               uint32_t* instance, int16_t* code) const;

    const CHostOptions& m_rOptions;
    CKeelwayLibrary& m_rLibrary;
    const CPayloadSource& m_rPayloads;
    CHostConsole& m_rConsole;

    std::vector<uint32_t> m_vSpecificTargets;  // instances with a recovery instance
    int m_nDefaultTarget = -1;                 // last transactional instance
    int m_nNonTransTarget = -1;                // last non-transactional instance
    std::vector<EntitySpec> m_vEntities;

    std::vector<std::unique_ptr<HostThread>> m_vThreads;
    keelway::platform::AutoResetEvent m_cThreadDone;
    keelway::platform::AutoResetEvent m_cThreadPrepared;
    std::atomic<uint32_t> m_nPrepared{0};
    std::atomic<uint32_t> m_nFinished{0};

    std::vector<std::string> m_vFailures;
    std::vector<std::vector<AcceptedMessage>> m_vAccepted;
    std::vector<uint64_t> m_vThreadOffsets;
    std::vector<uint64_t> m_vRefused;
    std::vector<uint32_t> m_vLatencies;
    uint64_t m_nSendCalls = 0;
    uint64_t m_nSendStartNs = 0;
    uint64_t m_nSendEndNs = 0;
    uint64_t m_nStopEndNs = 0;
    DeliveryCounter m_pDeliveryCounter = nullptr;
    void* m_pDeliveryContext = nullptr;
    keelway::platform::AutoResetEvent m_cStopDone;
    int16_t m_nStopResult = -1;
    bool m_bSent = false;
    bool m_bStopped = false;
};

}  // namespace keelway::host
