// Creates the queue, runs the host lifecycle and reads every message back in order.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../HostLifecycle.h"
#include "mq/CMqQueueManager.h"

using namespace keelway::mq;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string queue = argv[1];
    const int count = std::atoi(argv[2]);
    CMqQueueManager mq;
    if (MqFailed(mq.CreateQueue(".\\private$\\" + queue))) return 1;
    if (RunHostLifecycle(queue.c_str(), count) != 0) return 1;

    MqQueueHandle handle = kMqNullHandle;
    if (MqFailed(mq.OpenQueueByName(".\\private$\\" + queue, MQ_RECEIVE_ACCESS, &handle))) return 1;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> body(64);
        MqPropId ids[] = {PROPID_M_BODY_SIZE, PROPID_M_BODY};
        MqPropVariant values[2] = {};
        values[0].vt = VT_UI4;
        values[1].vt = VT_VECTOR | VT_UI1;
        values[1].caub.count = static_cast<uint32_t>(body.size());
        values[1].caub.data = body.data();
        MqMessageProps props{2, ids, values, nullptr};
        MqResult result = mq.MQReceiveMessage(handle, 0, MQ_ACTION_RECEIVE, &props, nullptr, nullptr,
                                              kMqNullHandle, nullptr);
        const std::string expected = "message " + std::to_string(i);
        const std::string got(reinterpret_cast<const char*>(body.data()), MqFailed(result) ? 0 : values[0].ulVal);
        if (got != expected) {
            std::fprintf(stderr, "message %d: %s, \"%s\"\n", i, CMqQueueManager::ResultText(result).c_str(),
                         got.c_str());
            return 1;
        }
    }
    mq.MQCloseQueue(handle);
    return 0;
}
