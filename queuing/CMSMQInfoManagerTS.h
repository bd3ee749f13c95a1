#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/CriticalSection.h"
#include "queuing/MSMQQueueInfo.h"

class CThreadSafeHash;
class CQPathValidatorNStatusManager;
class CSpecificMSMQWrapper;
class CSpecificSendRecMSMQWrapper;

// The registry of the queues: one wrapper per queue key (stripped of white space at both ends),
// and through the path validator one open/closed status per queue path. Owns the wrappers.
// Lock order: m_csQueueInfo, then the validator's lock, then a map's own lock.
// 16-bit statuses: 0 success, -1 failure.
class CMSMQInfoManagerTS {
public:
    CMSMQInfoManagerTS();
    virtual ~CMSMQInfoManagerTS();
    CMSMQInfoManagerTS(const CMSMQInfoManagerTS&) = delete;
    CMSMQInfoManagerTS& operator=(const CMSMQInfoManagerTS&) = delete;

    // Registers the queue closed, without opening it.
    int16_t MapQKeyToQueueInfo(const MSMQQueueInfo& stQueueInfo);
    // Any thread; takes only the map's lock. 0 also when the key is not registered, with
    // pWrapper null.
    int16_t GetQueueInfoFromQKey(const char* szQKey, CSpecificMSMQWrapper*& pWrapper);
    int16_t OpenSpecificMSMQ(const char* szQKey);
    int16_t CloseSpecificMSMQ(const char* szQKey);
    int16_t OpenAllQueues();
    int16_t CloseAllQueues();
    int16_t RemoveQueueInfoFromMap(const std::string& strQKey);
    int32_t IsQAlreadyOpened(const char* szQPath);  // 1 when the path's status is opened
    int32_t IsQAlreadyClosed(const char* szQPath);  // 1 when the path's status is closed
    int16_t BuildNAddStatusInfo(const char* szQPath);

    // Second forms, for a queue that is both sent to and received from (open reason 3).
    // A key is registered once, in either form.
    int16_t MapQKeyToQueueInfo(const MSMQQueueInfo& stQueueInfo,
                               CSpecificSendRecMSMQWrapper*& pWrapper);
    int16_t GetQueueInfoFromQKey(const char* szQKey, CSpecificSendRecMSMQWrapper*& pWrapper);
    int16_t OpenSpecificMSMQ(const char* szQKey, CSpecificSendRecMSMQWrapper*& pWrapper);
    // Null when the key has no send and receive wrapper.
    CSpecificSendRecMSMQWrapper* GetSpecificSendRecMSMQWrapper(const std::string& strQKey);

private:
    int16_t InitializeDataMember();
    int16_t CleanUp();
    int16_t CleanMap();
    // What the two forms of MapQKeyToQueueInfo and OpenSpecificMSMQ share, for either wrapper
    // type; the caller has checked the utility manager.
    template <typename TWrapper>
    int16_t MapQKeyInto(CThreadSafeHash& hashOwn, const CThreadSafeHash& hashOther,
                        const MSMQQueueInfo& stQueueInfo, const char* szNotStored,
                        TWrapper*& pWrapper);
    template <typename TWrapper>
    int16_t OpenWrapper(const char* szQKey, TWrapper*& pWrapper);
    // 1 when the path's status is nStatus; logged under szFunction.
    int32_t HasQStatus(const char* szFunction, const char* szQPath, int32_t nStatus);

    std::unique_ptr<CThreadSafeHash> m_hashQueueInfo;  // stripped key -> owned wrapper
    keelway::platform::CriticalSection m_csQueueInfo;
    CQPathValidatorNStatusManager* m_pQPathValidatorNStatusManager = nullptr;  // owned
    std::unique_ptr<CThreadSafeHash> m_hashSendRecQueueInfo;  // stripped key -> owned wrapper
};
