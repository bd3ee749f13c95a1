#include "bench/common/CKeelwaySession.h"

#include <cstring>

#include "mq/CMqQueueManager.h"
#include "platform/Clock.h"
#include "platform/Environment.h"
#include "platform/ProcessPaths.h"
#include "tools/keelway-host/CHostOptions.h"
#include "tools/keelway-host/CRecordBuilder.h"

namespace keelway::bench {

using keelway::host::CRecordBuilder;

std::string CKeelwaySession::DefaultLibraryPath() {
    using keelway::platform::ProcessPaths;
    return ProcessPaths::DirectoryOf(ProcessPaths::ExecutablePath()) + "/../lib/libkeelway.so";
}

std::string CKeelwaySession::QueuePath(int16_t id) const {
    return ".\\private$\\" + m_stSettings.strQueuePrefix + std::to_string(id);
}

std::string CKeelwaySession::QueueFile(int16_t id) const {
    keelway::mq::CMqQueueManager manager(m_stSettings.strStoreRoot);
    std::vector<keelway::mq::MqQueueListing> queues;
    manager.ListQueues(queues);
    const std::string name = m_stSettings.strQueuePrefix + std::to_string(id);
    for (const auto& queue : queues) {
        if (!queue.outgoing && queue.name == name) return queue.file;
    }
    return std::string();
}

uint64_t CKeelwaySession::QueuedMessages() const {
    keelway::mq::CMqQueueManager manager(m_stSettings.strStoreRoot);
    std::vector<keelway::mq::MqQueueListing> queues;
    manager.ListQueues(queues);
    uint64_t count = 0;
    for (const auto& queue : queues) {
        for (int id = 1; id <= m_stSettings.nInstances; ++id) {
            if (!queue.outgoing && queue.name == m_stSettings.strQueuePrefix + std::to_string(id)) {
                count += queue.messageCount;
            }
        }
    }
    return count;
}

bool CKeelwaySession::Begin(const Settings& settings, std::string* error) {
    m_stSettings = settings;
    // The library's queue manager takes its store root from the environment.
    keelway::platform::Environment::Set(keelway::mq::CMqQueueManager::kStoreRootVariable, settings.strStoreRoot);
    keelway::mq::CMqQueueManager manager(settings.strStoreRoot);
    keelway::host::CHostOptions options;
    options.m_nSendThreadCount = static_cast<int16_t>(settings.nSendThreads);
    options.m_nCompressionTechnique = static_cast<int16_t>(settings.nTechnique);
    for (int i = 1; i <= settings.nInstances; ++i) {
        keelway::host::InstanceSpec spec;
        spec.nRecoveryID = static_cast<int16_t>(i);
        spec.strQueuePath = QueuePath(spec.nRecoveryID);
        spec.nTransactionKind = 1;
        spec.strText = "bench" + std::to_string(i);
        if (keelway::mq::MqFailed(manager.CreateQueue(spec.strQueuePath))) {
            *error = "cannot create " + spec.strQueuePath;
            return false;
        }
        options.m_vInstances.push_back(spec);
    }
    if (!m_cLibrary.Load(settings.strLibraryPath, error)) return false;

    auto expect = [error](const char* what, int16_t result) {
        if (result != 0) *error = std::string(what) + " returned -1";
        return result == 0;
    };
    if (!expect("InitializeKeelwayErrorLoggerThread", m_cLibrary.InitializeKeelwayErrorLoggerThread())) return false;
    const uint32_t startup = static_cast<uint32_t>(keelway::platform::Clock::SecondsSince1970());
    const ChannelInitialisationParameters init = CRecordBuilder::Initialisation(options, startup);
    if (!expect("InitialiseKeelway", m_cLibrary.InitialiseKeelway(&init, sizeof(init)))) return false;
    const SyncKeelwayMsg start = CRecordBuilder::SyncStart();
    if (!expect("SynchronizeKeelwayInfo", m_cLibrary.SynchronizeKeelwayInfo(&start, sizeof(start)))) return false;
    for (const auto& spec : options.m_vInstances) {
        keelway::host::EntitySpec entity;
        entity.strCode = "E" + std::to_string(spec.nRecoveryID);
        entity.strText = "bench entity";
        entity.nRecoveryID = spec.nRecoveryID;
        const SyncKeelwayMsg info = CRecordBuilder::SyncEntity(entity);
        if (!expect("SynchronizeKeelwayInfo", m_cLibrary.SynchronizeKeelwayInfo(&info, sizeof(info)))) return false;
    }
    const SyncKeelwayMsg end = CRecordBuilder::SyncEnd();
    if (!expect("SynchronizeKeelwayInfo", m_cLibrary.SynchronizeKeelwayInfo(&end, sizeof(end)))) return false;
    const StartupParameter go = CRecordBuilder::Start();
    if (!expect("StartKeelway", m_cLibrary.StartKeelway(&go, sizeof(go)))) return false;
    m_bStarted = true;
    for (const auto& spec : options.m_vInstances) {
        const KeelwayStateMsg open = CRecordBuilder::State(KEELWAY_STATE_OPEN, spec.nRecoveryID);
        if (!expect("SetKeelwayState", m_cLibrary.SetKeelwayState(&open, sizeof(open)))) return false;
    }
    return true;
}

bool CKeelwaySession::End(std::string* error) {
    bool stopped = true;
    if (m_bStarted) {
        const StopParameters stop = CRecordBuilder::Stop();
        stopped = m_cLibrary.StopKeelway(&stop, sizeof(stop)) == 0;
        if (!stopped) *error = "StopKeelway returned -1";
        m_bStarted = false;
    }
    m_cLibrary.Unload();
    return stopped;
}

void CKeelwaySession::FillSend(SendToKeelwayMsg& record, int16_t id, const void* data, uint32_t length) {
    std::memset(&record, 0, sizeof(record));
    record.m_stHeader.m_nMsgCode = KEELWAY_MSG_SEND_SPECIFIC;
    const std::string routing = std::to_string(id);
    std::memcpy(record.m_szRoutingCode, routing.data(), routing.size() < 5 ? routing.size() : 5);
    record.m_nDataLength = static_cast<int32_t>(length);
    std::memcpy(record.m_byData, data, length);
}

}  // namespace keelway::bench
