#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "containers/CMapThreadSafe.h"
#include "keelway/keelway.h"
#include "platform/CriticalSection.h"

class CRecoveryInstanceInfo;

// The registry of recovery instances, keyed by recovery ID; owns the instances. Instances are
// added only during the build, each bound to the next send drainer of the pool by round robin,
// and live until the registry is destroyed.
// Lock order: m_csManager, then the map's lock, then the drainer pool's lock.
class CRecoveryInstanceManagerTS {
public:
    CRecoveryInstanceManagerTS();
    virtual ~CRecoveryInstanceManagerTS();
    CRecoveryInstanceManagerTS(const CRecoveryInstanceManagerTS&) = delete;
    CRecoveryInstanceManagerTS& operator=(const CRecoveryInstanceManagerTS&) = delete;

    // Build thread. Registers a new instance for the entry, binds it to a drainer and, when the
    // entry's default marker is 1, writes it into pDestination. Fails for a duplicate ID.
    int16_t AddRecoveryDetails(const KeelwayInfo& stKeelwayInfo, CRecoveryInstanceInfo*& pDestination);
    int16_t AttachSendMessageDrainer(CRecoveryInstanceInfo* pInstance);
    // Any thread. Fails for an ID of 0 or less; 0 with pInstance null when none is registered.
    int16_t GetRecoveryInstanceInfo(int16_t nRecoveryID, CRecoveryInstanceInfo*& pInstance);
    // Any thread. Fails when no instance is registered under the ID.
    int16_t SetRecoveryState(int16_t nRecoveryID, uint32_t nState);

    void Cleanup();
    int16_t CleanMap();

private:
    // Under m_csManager: publishes a registered instance to the lookup slots below.
    void PublishInstance(int16_t nRecoveryID, CRecoveryInstanceInfo* pInstance);
    void ClearPublishedInstances();

    CMapThreadSafe<int16_t> m_mapRecoveryInstances;
    keelway::platform::CriticalSection m_csManager;

    // The same instances as the map, in the order of registration, so that the lookup of every
    // send needs no lock: the registry is written only by the build and the clean-up. A slot is
    // filled before the count that publishes it; instances beyond the last slot are looked up
    // in the map.
    struct PublishedInstance {
        std::atomic<int16_t> nRecoveryID{0};
        std::atomic<CRecoveryInstanceInfo*> pInstance{nullptr};
    };
    static constexpr size_t kPublishedSlots = 16;
    PublishedInstance m_aPublished[kPublishedSlots];
    std::atomic<size_t> m_nPublished{0};
    std::atomic<bool> m_bPublishedOverflow{false};
};
