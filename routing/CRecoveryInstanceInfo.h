#pragma once
#include <cstdint>

#include "drainers/CInstanceStatistics.h"
#include "keelway/keelway.h"
#include "platform/CriticalSection.h"

class CDrainer;

// What is known of one recovery instance: its entry, and the send drainer that carries all of
// its messages. The drainer is not owned (the pool owns it).
class CRecoveryInstanceInfo {
public:
    // Copies the entry (texts with at most 256 characters).
    explicit CRecoveryInstanceInfo(const KeelwayInfo& stKeelwayInfo);
    virtual ~CRecoveryInstanceInfo();
    CRecoveryInstanceInfo(const CRecoveryInstanceInfo&) = delete;
    CRecoveryInstanceInfo& operator=(const CRecoveryInstanceInfo&) = delete;

    int16_t GetRecoveryInstanceKey() const;  // the recovery ID
    // "<recovery ID>_SND", formatted once here so that the send routes need not on every call.
    const char* GetSendKey() const { return m_szSendKey; }
    const KeelwayInfo& GetKeelwayInfo() const { return m_stKeelwayInfo; }

    // Build thread, once. Fails for a null drainer.
    int16_t AttachSendMessageDrainer(CDrainer* pDrainer);
    // Any thread after the build. Fails (pDrainer null) when none is attached.
    int16_t GetSendMessageDrainer(CDrainer*& pDrainer);
    // Any thread. Always 0 (with a utility manager).
    int16_t SetRecoveryState(uint32_t nState);
    uint32_t GetRecoveryState();
    // What happened to the instance's messages; lives as long as the instance.
    CInstanceStatistics& Statistics() { return m_cStatistics; }

private:
    KeelwayInfo m_stKeelwayInfo;
    char m_szSendKey[16] = {};  // written by the constructor only
    CDrainer* m_pSendDrainer = nullptr;  // written once during the build, read afterwards
    uint32_t m_nRecoveryState = 0;       // guarded by m_csRecoveryState
    keelway::platform::CriticalSection m_csRecoveryState;
    CInstanceStatistics m_cStatistics;
};
