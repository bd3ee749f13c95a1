#pragma once
#include <cstdint>

#include "drainers/CDrainer.h"

class CMTProcessor;

// The drainer of a processor's pool: hands each message to its processor.
class CProcessorDrainer : public CDrainer {
public:
    explicit CProcessorDrainer(CMTProcessor* pMTProcessor);
    ~CProcessorDrainer() override;

    int16_t InitialiseDataMembers(CMTProcessor* pMTProcessor);
    StatusInfo DoSpecificProcessing(void* pMessage) override;
    StatusInfo DeleteSpecificMessage(void* pMessage) override;
    bool IsReusableMessage(void* pMessage) override;
    void WarmSpare(void* pSpare) override;
    bool IsKeptAfterProcessing(void* pMessage) override;
    uint32_t SettleKept(std::vector<void*>& vRelease, keelway::platform::AutoResetEvent* pWake, bool bAbandon) override;
    bool KeepsAny() override;

private:
    // Hands the message to the processor's step of the same name; logged under szFunction.
    StatusInfo ForwardToProcessor(const char* szFunction, void* pMessage,
                                  StatusInfo (CMTProcessor::*pfnStep)(void*),
                                  const char* szStepFailed);

    CMTProcessor* m_pMTProcessor = nullptr;  // not owned; outlives the drainer
};
