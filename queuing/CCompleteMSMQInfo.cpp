#include "queuing/CCompleteMSMQInfo.h"

#include "queuing/CQueueText.h"

CCompleteMSMQInfo::CCompleteMSMQInfo(const MSMQQueueInfo& stQueueInfo) {
    CQueueText::CopyText(m_stQueueInfo.m_szQKey, sizeof(m_stQueueInfo.m_szQKey), stQueueInfo.m_szQKey);
    CQueueText::CopyText(m_stQueueInfo.m_szQPath, sizeof(m_stQueueInfo.m_szQPath),
                         stQueueInfo.m_szQPath);
    m_stQueueInfo.m_nQOpenReason = stQueueInfo.m_nQOpenReason;
}

CCompleteMSMQInfo::~CCompleteMSMQInfo() = default;

int16_t CCompleteMSMQInfo::GetQConnectionInfo(MSMQQueueInfo& stQueueInfo) const {
    stQueueInfo = m_stQueueInfo;
    return 0;
}

int16_t CCompleteMSMQInfo::GetQFullName(char* szPath) const {
    if (szPath == nullptr) return -1;
    CQueueText::CopyText(szPath, sizeof(m_stQueueInfo.m_szQPath), m_stQueueInfo.m_szQPath);
    return 0;
}

int16_t CCompleteMSMQInfo::GetQIdentifier(std::string& strQKey) const {
    strQKey = m_stQueueInfo.m_szQKey;
    return 0;
}
