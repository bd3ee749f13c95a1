#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "keelway/keelway.h"
#include "tools/keelway-host/CHostOptions.h"

namespace keelway::host {

// Builds the host records exactly as the public header lays them out: zeroed, then filled, texts
// cut to their field less the terminating zero.
class CRecordBuilder {
public:
    // The queue path that goes into the record: a direct format name as given, a path name
    // behind "DIRECT=OS:"; empty stays empty (an instance without a queue).
    static std::string RecordQueuePath(const std::string& given);

    static ChannelInitialisationParameters Initialisation(const CHostOptions& options,
                                                          uint32_t startupTime);
    static SyncKeelwayMsg SyncStart();
    static SyncKeelwayMsg SyncEntity(const EntitySpec& entity);
    static SyncKeelwayMsg SyncEnd();
    static StartupParameter Start();
    static KeelwayStateMsg State(int16_t state, int16_t recoveryID);
    static StopParameters Stop();

    // Fills a send record in place (the host threads reuse one record each): code, routing code
    // (the recovery ID in decimal for the specific route), data length and data. Bytes of an
    // earlier, longer payload are cleared.
    static void FillSend(SendToKeelwayMsg& record, int16_t code, int16_t recoveryID,
                         const std::string& payload, uint32_t previousLength);

    template <size_t N>
    static void SetText(char (&field)[N], const std::string& text);
};

}  // namespace keelway::host
