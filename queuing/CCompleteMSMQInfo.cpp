#include "queuing/CCompleteMSMQInfo.h"

#include <cstring>

CCompleteMSMQInfo::CCompleteMSMQInfo(const MSMQQueueInfo& stQueueInfo) {
    std::strncpy(m_stQueueInfo.m_szQKey, stQueueInfo.m_szQKey, sizeof(m_stQueueInfo.m_szQKey) - 1);
    std::strncpy(m_stQueueInfo.m_szQPath, stQueueInfo.m_szQPath,
                 sizeof(m_stQueueInfo.m_szQPath) - 1);
    m_stQueueInfo.m_nQOpenReason = stQueueInfo.m_nQOpenReason;
}

CCompleteMSMQInfo::~CCompleteMSMQInfo() = default;

int16_t CCompleteMSMQInfo::GetQConnectionInfo(MSMQQueueInfo& stQueueInfo) const {
    stQueueInfo = m_stQueueInfo;
    return 0;
}

int16_t CCompleteMSMQInfo::GetQFullName(char* szPath) const {
    if (szPath == nullptr) return -1;
    std::strncpy(szPath, m_stQueueInfo.m_szQPath, sizeof(m_stQueueInfo.m_szQPath) - 1);
    szPath[sizeof(m_stQueueInfo.m_szQPath) - 1] = '\0';
    return 0;
}

int16_t CCompleteMSMQInfo::GetQIdentifier(std::string& strQKey) const {
    strQKey = m_stQueueInfo.m_szQKey;
    return 0;
}
