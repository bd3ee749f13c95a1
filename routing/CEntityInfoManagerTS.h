#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "containers/CThreadSafeHash.h"
#include "keelway/keelway.h"
#include "logging/ErrorInfo.h"
#include "platform/CriticalSection.h"

class CEntityDetails;

// The entity map: entity code (stripped of white space at both ends, case-sensitive) to the
// recovery ID responsible for it. Entities added while synchronisation runs go to the
// synchronisation map; those added after its end (real-time entities) go to a second map whose
// adds and lookups hold m_csEntityManager. A code is held at most once over both maps. The map
// owns its CEntityDetails and destroys them only when it is destroyed.
// Lock order: m_csEntityManager, then a map's own lock.
class CEntityInfoManagerTS {
public:
    static constexpr uint32_t kStateConstructed = 0;
    static constexpr uint32_t kStateInitialised = 2;
    static constexpr uint32_t kStateSyncStarted = 3;
    static constexpr uint32_t kStateSyncCompleted = 4;

    CEntityInfoManagerTS();
    virtual ~CEntityInfoManagerTS();
    CEntityInfoManagerTS(const CEntityInfoManagerTS&) = delete;
    CEntityInfoManagerTS& operator=(const CEntityInfoManagerTS&) = delete;

    // Lifecycle thread. Always 0 (with a utility manager). Nothing is cleared.
    int16_t SetSynchronizationStarted();
    int16_t SetSynchronizationCompleted();

    // Host threads. Adds the entity to the map that the current state selects.
    int16_t BuildEntity2RecoveryIDMapFramework(const EntityInfo& stEntityInfo);

    // Any thread. strEntityCode already stripped of white space. Fails when the code is in
    // neither map.
    int16_t GetRecoverykeyFromEntityId(const std::string& strEntityCode, int16_t& nRecoveryID);

    int16_t AddEntityDetailsWithoutLock(const EntityInfo& stEntityInfo);
    int16_t AddEntityDetailsWithLock(const EntityInfo& stEntityInfo);
    // Looks in both maps; 0 with pDetails null when the code is in neither.
    int16_t GetEntityDetails(const std::string& strKey, CEntityDetails*& pDetails);
    int16_t GetRecoveryIDWithoutLock(const std::string& strKey, CEntityDetails*& pDetails);
    int16_t GetRecoveryIDWithLock(const std::string& strKey, CEntityDetails*& pDetails);

    int16_t InitializeDataMember();
    int16_t CleanUp();
    int16_t CleanMap();
    int16_t CleanRealTimeMap();

    uint32_t GetMapState() const { return m_nMapState.load(); }

private:
    int16_t CleanOneMap(CThreadSafeHash& hash, ErrorInfo& rec);
    // The add both forms make into hash, logged under rec with the form's own texts for a
    // failed lookup and for a code already held.
    int16_t AddEntityDetailsTo(CThreadSafeHash& hash, ErrorInfo& rec, const EntityInfo& stEntityInfo,
                               const char* szLookupFailed, const char* szAlreadyHeld);

    CThreadSafeHash m_hashEntities;          // written by the lifecycle thread during synchronisation
    CThreadSafeHash m_hashRealTimeEntities;  // adds and lookups under m_csEntityManager
    keelway::platform::CriticalSection m_csEntityManager;
    std::atomic<uint32_t> m_nMapState{kStateConstructed};  // written under m_csMapState, read without
    keelway::platform::CriticalSection m_csMapState;
};
