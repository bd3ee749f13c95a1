#include "tools/keelway-host/CLibraryStatistics.h"

#include <nlohmann/json.hpp>

#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/PrivateFiles.h"

namespace keelway::host {

using platform::Environment;
using platform::FileSystem;

void CLibraryStatistics::TurnOn() {
    std::string interval;
    if (Environment::Get(kIntervalVariable, &interval) && !interval.empty() && interval != "0") return;
    Environment::Set(kIntervalVariable, kWholeRunIntervalMs);
}

bool CLibraryStatistics::Read(std::string* error) {
    std::string directory;
    FileSystem::CurrentDirectory(directory);
    const std::string path = directory + FileSystem::kSeparator + "ZAZLogs" + FileSystem::kSeparator + "keelway-stats.json";
    std::string text;
    if (!platform::PrivateFiles::ReadWholeFile(path, &text)) {
        *error = "no library statistics in " + path;
        return false;
    }
    const auto snapshot = nlohmann::json::parse(text, nullptr, false);
    if (!snapshot.is_object() || !snapshot["instances"].is_array()) {
        *error = "library statistics not readable in " + path;
        return false;
    }
    for (const auto& i : snapshot["instances"]) {
        Instance c;
        c.nRecoveryID = i.value("recovery_id", int16_t{0});
        c.nAccepted = i.value("accepted", uint64_t{0});
        c.nDelivered = i.value("delivered", uint64_t{0});
        c.nWaiting = i["waiting"].value("messages", uint64_t{0});
        for (const auto& reason : i["dropped_by_reason"].items()) {
            if (reason.value().get<uint64_t>() > 0) c.mapDropped[reason.key()] = reason.value().get<uint64_t>();
        }
        const auto& latency = i["delivery_latency_seconds"];
        c.dP50Seconds = latency.value("p50", 0.0);
        c.dP99Seconds = latency.value("p99", 0.0);
        c.dMaxSeconds = latency.value("max", 0.0);
        c.strQueueState = i.value("queue_state", std::string());
        m_vInstances.push_back(c);
    }
    return true;
}

const CLibraryStatistics::Instance* CLibraryStatistics::Find(int16_t nRecoveryID) const {
    for (const Instance& c : m_vInstances) {
        if (c.nRecoveryID == nRecoveryID) return &c;
    }
    return nullptr;
}

std::vector<std::string> CLibraryStatistics::Disagreements(const CHostOptions& options,
                                                           const std::vector<InstanceResult>& results) const {
    std::vector<std::string> out;
    for (size_t i = 0; i < results.size() && i < options.m_vInstances.size(); ++i) {
        const int16_t id = options.m_vInstances[i].nRecoveryID;
        const Instance* c = Find(id);
        const std::string who = "recovery ID " + std::to_string(id) + ": the library's statistics count ";
        if (c == nullptr) continue;  // an instance the library does not have (past five, or no kind)
        if (c->nAccepted != results[i].nAccepted) {
            out.push_back(who + std::to_string(c->nAccepted) + " accepted, the host " + std::to_string(results[i].nAccepted));
        }
        if (c->nDelivered != results[i].nDelivered) {
            out.push_back(who + std::to_string(c->nDelivered) + " delivered, the queue holds " +
                          std::to_string(results[i].nDelivered));
        }
        if (c->nWaiting != 0) out.push_back(who + std::to_string(c->nWaiting) + " still waiting after the stop");
    }
    return out;
}

}  // namespace keelway::host
