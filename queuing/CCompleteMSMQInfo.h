#pragma once
#include <cstdint>
#include <string>

#include "queuing/MSMQQueueInfo.h"

// A queue object's own copy of its queue description.
class CCompleteMSMQInfo {
public:
    // Key cut to 15 characters, path to 256, open reason as given.
    explicit CCompleteMSMQInfo(const MSMQQueueInfo& stQueueInfo);
    virtual ~CCompleteMSMQInfo();

    // Each returns 0.
    int16_t GetQConnectionInfo(MSMQQueueInfo& stQueueInfo) const;
    // szPath: at least 257 bytes.
    int16_t GetQFullName(char* szPath) const;
    int16_t GetQIdentifier(std::string& strQKey) const;

private:
    MSMQQueueInfo m_stQueueInfo;
};
