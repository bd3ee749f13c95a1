#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/CriticalSection.h"
#include "queuing/MSMQPathNStatusInfo.h"

class CThreadSafeHash;

// Decides whether a queue path is acceptable and keeps, per queue path (stripped of white
// space at both ends), whether its queue is open or closed. Owns its status records.
class CQPathValidatorNStatusManager {
public:
    CQPathValidatorNStatusManager();
    virtual ~CQPathValidatorNStatusManager();
    CQPathValidatorNStatusManager(const CQPathValidatorNStatusManager&) = delete;
    CQPathValidatorNStatusManager& operator=(const CQPathValidatorNStatusManager&) = delete;

    // 1 when the path is a direct format name of a private queue, else 0.
    int32_t CheckPathValidity(const char* szQPath);
    // 1 when the path has a status record, else 0.
    int32_t IsQStatusInfoPresent(const char* szQPath);
    // Stores a copy of the record under its stripped path; -1 when the path already has one.
    int16_t BuildNAddQStatusInfo(const MSMQPathNStatusInfo& stPathNStatus);
    int16_t GetQStatus(const char* szQPath, int32_t& nStatus);
    int16_t SetQStatus(const char* szQPath, int32_t nStatus);
    // strQPath already stripped. 0 also when the path has no record, with pInfo null.
    int16_t GetQStatusInfo(const std::string& strQPath, MSMQPathNStatusInfo*& pInfo);
    int16_t CleanMap();

private:
    std::unique_ptr<CThreadSafeHash> m_hashPathStatus;  // stripped path -> owned record
    keelway::platform::CriticalSection m_csPathStatus;
};
