// A host that sends without pause until it is killed. It loads libkeelway.so, brings up five
// instances in the current directory (queue store from KEELWAY_MQ_ROOT), and sends to them in
// turn. Every 64 accepted messages it appends "accepted <instance> <count>" lines for all five
// to the file given, so the count of each instance when killed is at most the last one noted
// plus 64.
//   keelway_crash_driver LIBRARY ACCEPTED_FILE
#include <cstdio>
#include <string>

#include "crash/CrashPayload.h"
#include "platform/FileSystem.h"
#include "stress/HostLibrary.h"

using namespace reliability;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: keelway_crash_driver LIBRARY ACCEPTED_FILE\n");
        return 2;
    }
    const std::string acceptedFile = argv[2];
    constexpr int kInstances = 5;
    constexpr uint32_t kNoteEvery = 64;
    {
        CMqQueueManager admin;
        for (int id = 1; id <= kInstances; ++id) {
            if (MqFailed(admin.CreateQueue(QueuePath(id)))) {
                std::fprintf(stderr, "cannot create %s\n", QueuePath(id).c_str());
                return 1;
            }
        }
    }
    keelway::platform::DynamicLibrary library;
    KeelwayApi kw;
    std::string error;
    if (!LoadApi(library, argv[1], kw, &error)) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    kw.InitializeKeelwayErrorLoggerThread();
    if (!BringUp(kw, InitRecord(kInstances, kInstances, 2))) {
        std::fprintf(stderr, "bring-up failed\n");
        return 1;
    }
    keelway::platform::FileSystem::AppendToFile(acceptedFile, "running\n");
    uint32_t accepted[kInstances + 1] = {};
    for (uint64_t total = 0;; ++total) {
        const int instance = static_cast<int>(total % kInstances) + 1;
        const std::string payload = crash_test::MakePayload(instance, accepted[instance]);
        const SendToKeelwayMsg record = SendRecord(KEELWAY_MSG_SEND_SPECIFIC, payload, std::to_string(instance));
        if (kw.SendToKeelway(&record, sizeof(record)) != 0) {
            std::fprintf(stderr, "send refused\n");
            return 1;
        }
        ++accepted[instance];
        if ((total + 1) % kNoteEvery == 0) {
            std::string line;
            for (int q = 1; q <= kInstances; ++q) {
                line += "accepted " + std::to_string(q) + " " + std::to_string(accepted[q]) + "\n";
            }
            keelway::platform::FileSystem::AppendToFile(acceptedFile, line);
        }
    }
}
