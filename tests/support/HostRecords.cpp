#include "support/HostRecords.h"

#include <algorithm>
#include <cstring>

#include "support/FixedText.h"

namespace keelway_test {

SyncKeelwayMsg HostRecords::Sync(int16_t code, const std::string& entity, int16_t recoveryID,
                                 const std::string& textPrefix) {
    SyncKeelwayMsg r;
    std::memset(&r, 0, sizeof(r));
    r.m_stHeader.m_nMsgCode = code;
    SetText(r.m_stEntityInfo.m_szEntityCode, entity);
    SetText(r.m_stEntityInfo.m_szEntityText, entity.empty() ? "" : textPrefix + entity);
    r.m_stEntityInfo.m_nRecoveryID = recoveryID;
    return r;
}

SendToKeelwayMsg HostRecords::Send(int16_t code, const std::string& data,
                                   const std::string& routingCode) {
    SendToKeelwayMsg r;
    std::memset(&r, 0, sizeof(r));
    r.m_stHeader.m_nMsgCode = code;
    SetText(r.m_szRoutingCode, routingCode);
    r.m_nDataLength = static_cast<int32_t>(data.size());
    std::memcpy(r.m_byData, data.data(), std::min<size_t>(data.size(), sizeof(r.m_byData)));
    return r;
}

KeelwayStateMsg HostRecords::State(int16_t recoveryID, int16_t state) {
    KeelwayStateMsg r;
    std::memset(&r, 0, sizeof(r));
    r.m_stHeader.m_nMsgCode = KEELWAY_MSG_STATE;
    r.m_nRecoveryID = recoveryID;
    r.m_nState = state;
    return r;
}

StartupParameter HostRecords::Start(int16_t code) {
    StartupParameter r;
    std::memset(&r, 0, sizeof(r));
    r.m_stHeader.m_nMsgCode = code;
    return r;
}

StopParameters HostRecords::Stop(int16_t code) {
    StopParameters r;
    std::memset(&r, 0, sizeof(r));
    r.m_stHeader.m_nMsgCode = code;
    return r;
}

}  // namespace keelway_test
