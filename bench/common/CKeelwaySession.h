#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "keelway/keelway.h"
#include "tools/keelway-host/CKeelwayLibrary.h"

namespace keelway::bench {

// libkeelway.so loaded with dlopen and brought to the started state the way a host does it:
// error-log thread, initialise, synchronise (one entity per instance), start, open every queue.
// Recovery IDs are 1..instances, queues .\private$\<prefix><ID> under the store root set in
// KEELWAY_MQ_ROOT (created when missing).
class CKeelwaySession {
public:
    struct Settings {
        std::string strLibraryPath;
        std::string strStoreRoot;
        std::string strQueuePrefix = "kwbench";
        int nInstances = 5;
        int nSendThreads = 5;
        int nTechnique = 0;
    };

    // The library built beside the running program (../lib/libkeelway.so).
    static std::string DefaultLibraryPath();

    bool Begin(const Settings& settings, std::string* error);
    // Stops the library (every accepted message is delivered first) and unloads it.
    bool End(std::string* error);

    // Fills a send record for the specific route to recovery ID id.
    static void FillSend(SendToKeelwayMsg& record, int16_t id, const void* data, uint32_t length);
    int16_t Send(const SendToKeelwayMsg& record) const {
        return m_cLibrary.SendToKeelway(&record, static_cast<uint32_t>(sizeof(record)));
    }
    const keelway::host::CKeelwayLibrary& Library() const { return m_cLibrary; }
    // The database file of the instance's queue (for the benchmark's own readers).
    std::string QueueFile(int16_t id) const;
    std::string QueuePath(int16_t id) const;
    // The messages in the session's queues now, read from the store without any queue's lock.
    uint64_t QueuedMessages() const;

private:
    Settings m_stSettings;
    keelway::host::CKeelwayLibrary m_cLibrary;
    bool m_bStarted = false;
};

}  // namespace keelway::bench
