#include "tools/keelway-host/CRecordBuilder.h"

#include <cstring>

namespace keelway::host {

template <size_t N>
void CRecordBuilder::SetText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}

namespace {
MsgHeader Header(int16_t code) {
    MsgHeader header;
    std::memset(&header, 0, sizeof(header));
    header.m_nMsgCode = code;
    return header;
}
}  // namespace

std::string CRecordBuilder::RecordQueuePath(const std::string& given) {
    if (given.empty() || given.rfind("DIRECT=", 0) == 0) return given;
    return "DIRECT=OS:" + given;
}

ChannelInitialisationParameters CRecordBuilder::Initialisation(const CHostOptions& options,
                                                               uint32_t startupTime) {
    ChannelInitialisationParameters record;
    std::memset(&record, 0, sizeof(record));
    record.m_stHeader = Header(KEELWAY_MSG_INITIALISE);
    record.m_nStartupTime = startupTime;
    const size_t limit = KEELWAY_MAX_INSTANCES;
    const size_t count = options.m_vInstances.size() < limit ? options.m_vInstances.size() : limit;
    for (size_t i = 0; i < count; ++i) {
        const InstanceSpec& spec = options.m_vInstances[i];
        KeelwayInfo& info = record.m_stKeelwayInfo[i];
        SetText(info.m_szKeelwayText, spec.strText);
        SetText(info.m_szQueuePath, RecordQueuePath(spec.strQueuePath));
        info.m_nRecoveryID = spec.nRecoveryID;
        info.m_nDefault = 0;
        info.m_nTransactionKind = spec.nTransactionKind;
    }
    record.m_nKeelwayCount = static_cast<int32_t>(count);
    SetText(record.m_stBuildInfo.m_szBuildInfo1, "keelway-host");
    SetText(record.m_stBuildInfo.m_szBuildInfo2, "simulated host");
    SetText(record.m_stBuildInfo.m_szBuildInfo3, "0.1.0");
    record.m_nSendThreadCount = options.m_nSendThreadCount;
    record.m_nCompressionTechnique = options.m_nCompressionTechnique;
    SetText(record.m_szLogFileName, options.m_strLogFileName);
    return record;
}

SyncKeelwayMsg CRecordBuilder::SyncStart() {
    SyncKeelwayMsg record;
    std::memset(&record, 0, sizeof(record));
    record.m_stHeader = Header(KEELWAY_MSG_SYNC_START);
    return record;
}

SyncKeelwayMsg CRecordBuilder::SyncEntity(const EntitySpec& entity) {
    SyncKeelwayMsg record;
    std::memset(&record, 0, sizeof(record));
    record.m_stHeader = Header(KEELWAY_MSG_SYNC_INFO);
    SetText(record.m_stEntityInfo.m_szEntityCode, entity.strCode);
    SetText(record.m_stEntityInfo.m_szEntityText, entity.strText);
    record.m_stEntityInfo.m_nRecoveryID = entity.nRecoveryID;
    return record;
}

SyncKeelwayMsg CRecordBuilder::SyncEnd() {
    SyncKeelwayMsg record;
    std::memset(&record, 0, sizeof(record));
    record.m_stHeader = Header(KEELWAY_MSG_SYNC_END);
    return record;
}

StartupParameter CRecordBuilder::Start() {
    StartupParameter record;
    record.m_stHeader = Header(KEELWAY_MSG_START);
    return record;
}

KeelwayStateMsg CRecordBuilder::State(int16_t state, int16_t recoveryID) {
    KeelwayStateMsg record;
    std::memset(&record, 0, sizeof(record));
    record.m_stHeader = Header(KEELWAY_MSG_STATE);
    record.m_nState = state;
    record.m_nRecoveryID = recoveryID;
    return record;
}

StopParameters CRecordBuilder::Stop() {
    StopParameters record;
    record.m_stHeader = Header(KEELWAY_MSG_STOP);
    return record;
}

void CRecordBuilder::FillSend(SendToKeelwayMsg& record, int16_t code, int16_t recoveryID,
                              const std::string& payload, uint32_t previousLength) {
    record.m_stHeader.m_nMsgCode = code;
    // The routing code field holds five characters: every positive recovery ID fits.
    SetText(record.m_szRoutingCode,
            code == KEELWAY_MSG_SEND_SPECIFIC ? std::to_string(recoveryID) : std::string());
    const uint32_t length = static_cast<uint32_t>(payload.size());
    record.m_nDataLength = static_cast<int32_t>(length);
    std::memcpy(record.m_byData, payload.data(), length);
    if (previousLength > length) std::memset(record.m_byData + length, 0, previousLength - length);
}

}  // namespace keelway::host
