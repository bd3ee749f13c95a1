#include "routing/CRecoveryInstanceInfo.h"

#include <cstring>

#include "logging/CUtilityManager.h"
#include "platform/ScopedLock.h"
#include "routing/FixedText.h"

using keelway::platform::ScopedLock;
using routing_text::CopyFixedText;

CRecoveryInstanceInfo::CRecoveryInstanceInfo(const KeelwayInfo& stKeelwayInfo)
    : m_cStatistics(stKeelwayInfo.m_nRecoveryID) {
    std::memset(&m_stKeelwayInfo, 0, sizeof(m_stKeelwayInfo));
    CopyFixedText(m_stKeelwayInfo.m_szKeelwayText, sizeof(m_stKeelwayInfo.m_szKeelwayText),
                  stKeelwayInfo.m_szKeelwayText, sizeof(stKeelwayInfo.m_szKeelwayText));
    CopyFixedText(m_stKeelwayInfo.m_szQueuePath, sizeof(m_stKeelwayInfo.m_szQueuePath),
                  stKeelwayInfo.m_szQueuePath, sizeof(stKeelwayInfo.m_szQueuePath));
    m_stKeelwayInfo.m_nRecoveryID = stKeelwayInfo.m_nRecoveryID;
    m_stKeelwayInfo.m_nDefault = stKeelwayInfo.m_nDefault;
    m_stKeelwayInfo.m_nSpare = stKeelwayInfo.m_nSpare;
    m_stKeelwayInfo.m_nTransactionKind = stKeelwayInfo.m_nTransactionKind;
    routing_text::FormatSendKey(m_stKeelwayInfo.m_nRecoveryID, m_szSendKey, sizeof(m_szSendKey));
}

// The drainer belongs to the pool and is left alone.
CRecoveryInstanceInfo::~CRecoveryInstanceInfo() = default;

int16_t CRecoveryInstanceInfo::GetRecoveryInstanceKey() const {
    return m_stKeelwayInfo.m_nRecoveryID;
}

int16_t CRecoveryInstanceInfo::AttachSendMessageDrainer(CDrainer* pDrainer) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CRecoveryInstanceInfo", "AttachSendMessageDrainer");
    if (pDrainer == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "SendDrainer Null");
        return -1;
    }
    m_pSendDrainer = pDrainer;
    return 0;
}

int16_t CRecoveryInstanceInfo::GetSendMessageDrainer(CDrainer*& pDrainer) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CRecoveryInstanceInfo", "GetSendMessageDrainer");
    pDrainer = m_pSendDrainer;
    if (pDrainer == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "SendMessageDrainer NULL.");
        return -1;
    }
    return 0;
}

int16_t CRecoveryInstanceInfo::SetRecoveryState(uint32_t nState) {
    if (g_pcUtilityManager == nullptr) return -1;
    ScopedLock lock(m_csRecoveryState);
    m_nRecoveryState = nState;
    return 0;
}

uint32_t CRecoveryInstanceInfo::GetRecoveryState() {
    ScopedLock lock(m_csRecoveryState);
    return m_nRecoveryState;
}
