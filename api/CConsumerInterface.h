#pragma once
#include <cstdint>

#include "keelway/keelway.h"

class CParameterValidator;
class CComponentStateManager;

// Turns each exported call into controller work: checks its objects and the component state,
// validates the record, converts it and calls the controller; advances the state after a
// lifecycle step succeeded. No lock: concurrent sends and state changes build on their own stack.
class CConsumerInterface {
public:
    CConsumerInterface();
    virtual ~CConsumerInterface();
    CConsumerInterface(const CConsumerInterface&) = delete;
    CConsumerInterface& operator=(const CConsumerInterface&) = delete;

    // Each returns 0 for success, -1 for failure.
    int16_t InitialiseKeelway(const ChannelInitialisationParameters* pRecord, uint32_t nSize);
    int16_t SynchroniseKeelwayInfo(const SyncKeelwayMsg* pRecord, uint32_t nSize);
    int16_t StartKeelway(const StartupParameter* pRecord, uint32_t nSize);
    int16_t SetKeelwayState(const KeelwayStateMsg* pRecord, uint32_t nSize);
    int16_t SendToKeelway(const SendToKeelwayMsg* pRecord, uint32_t nSize);
    int16_t StopKeelway(const StopParameters* pRecord, uint32_t nSize);

    // Null until construction completes (and when no utility manager existed then).
    CParameterValidator* GetParameterValidator() const { return m_pParameterValidator; }
    CComponentStateManager* GetComponentStateManager() const { return m_pComponentStateManager; }

private:
    int16_t ProcessStartSynchronizeMsg();
    int16_t ProcessSynchronizeInfoMsg(const SyncKeelwayMsg* pRecord, uint32_t nSize);
    int16_t ProcessEndSynchronizeMsg();
    int16_t BuildMsgNSendToSpecificRecovery(const SendToKeelwayMsg* pRecord, uint32_t nSize);
    int16_t BuildMsgNSendToAppropiateRecovery(const SendToKeelwayMsg* pRecord, uint32_t nSize);
    int16_t BuildMsgNSendToNonTransRecovery(const SendToKeelwayMsg* pRecord, uint32_t nSize);

    CParameterValidator* m_pParameterValidator = nullptr;        // owned
    CComponentStateManager* m_pComponentStateManager = nullptr;  // owned
};

// Created second at attach, destroyed second.
extern CConsumerInterface* g_pcConsumerInterface;
