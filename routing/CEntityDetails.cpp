#include "routing/CEntityDetails.h"

#include <cstring>

#include "logging/CUtilityManager.h"
#include "routing/FixedText.h"

using routing_text::CopyFixedText;

CEntityDetails::CEntityDetails(const EntityInfo& stEntityInfo) {
    std::memset(&m_stEntityInfo, 0, sizeof(m_stEntityInfo));
    CopyFixedText(m_stEntityInfo.m_szEntityCode, sizeof(m_stEntityInfo.m_szEntityCode),
                  stEntityInfo.m_szEntityCode, sizeof(stEntityInfo.m_szEntityCode));
    CopyFixedText(m_stEntityInfo.m_szEntityText, sizeof(m_stEntityInfo.m_szEntityText),
                  stEntityInfo.m_szEntityText, sizeof(stEntityInfo.m_szEntityText));
    m_stEntityInfo.m_nRecoveryID = stEntityInfo.m_nRecoveryID;
}

CEntityDetails::~CEntityDetails() = default;

int16_t CEntityDetails::GetRecoveryID(int16_t& nRecoveryID) const {
    if (g_pcUtilityManager == nullptr) return -1;
    nRecoveryID = m_stEntityInfo.m_nRecoveryID;
    return 0;
}
