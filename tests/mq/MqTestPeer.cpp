// A second process for the queue manager tests.
//   mq_test_peer mixed   <root> <queue> <tag> <count>  send <tag>-<i> count times; after every second
//                                                      send try one receive
//   mq_test_peer receive <root> <queue> <count>        receive count messages, waiting without limit
//   mq_test_peer send    <root> <queue> <tag> <count>  send <tag>-<i> count times, every third one
//                                                      recoverable, the others express
// Every received body is printed on a line of its own.
#include <string>
#include <vector>

#include "mq/CMqQueueManager.h"
#include "mq/CMqText.h"
#include "platform/StandardStreams.h"

using namespace keelway::mq;

namespace {

int Fail(const std::string& what, MqResult result) {
    keelway::platform::StandardStreams::WriteErr(what + ": " + CMqQueueManager::ResultText(result) + "\n");
    return 2;
}

MqResult ReceiveOne(CMqQueueManager& mq, MqQueueHandle queue, uint32_t timeout, std::string* body) {
    std::vector<uint8_t> buffer(4096);
    MqPropId ids[2] = {PROPID_M_BODY_SIZE, PROPID_M_BODY};
    MqPropVariant values[2] = {};
    values[0].vt = VT_UI4;
    values[1].vt = VT_VECTOR | VT_UI1;
    values[1].caub.count = static_cast<uint32_t>(buffer.size());
    values[1].caub.data = buffer.data();
    MqMessageProps props{2, ids, values, nullptr};
    MqResult result = mq.MQReceiveMessage(queue, timeout, MQ_ACTION_RECEIVE, &props, nullptr, nullptr, kMqNullHandle, nullptr);
    if (MqSucceeded(result)) body->assign(reinterpret_cast<const char*>(buffer.data()), values[0].ulVal);
    return result;
}

MqResult SendOne(CMqQueueManager& mq, MqQueueHandle queue, std::string body, uint8_t delivery) {
    MqPropId ids[2] = {PROPID_M_BODY, PROPID_M_DELIVERY};
    MqPropVariant values[2] = {};
    values[0].vt = VT_VECTOR | VT_UI1;
    values[0].caub.count = static_cast<uint32_t>(body.size());
    values[0].caub.data = reinterpret_cast<uint8_t*>(body.data());
    values[1].vt = VT_UI1;
    values[1].bVal = delivery;
    MqMessageProps props{2, ids, values, nullptr};
    return mq.MQSendMessage(queue, &props, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return Fail("usage", kMqErrorInvalidParameter);
    const std::string mode = argv[1];
    CMqQueueManager mq(argv[2]);
    const std::u16string format = CMqText::ToUtf16(std::string("DIRECT=OS:.\\private$\\") + argv[3]);
    MqQueueHandle receiver = kMqNullHandle;
    MqResult result = mq.MQOpenQueue(format.c_str(), MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &receiver);
    if (MqFailed(result)) return Fail("open for receiving", result);
    std::string out;
    if (mode == "mixed" && argc >= 6) {
        MqQueueHandle sender = kMqNullHandle;
        result = mq.MQOpenQueue(format.c_str(), MQ_SEND_ACCESS, MQ_DENY_NONE, &sender);
        if (MqFailed(result)) return Fail("open for sending", result);
        const std::string tag = argv[4];
        const int count = std::stoi(argv[5]);
        for (int i = 0; i < count; ++i) {
            result = SendOne(mq, sender, tag + "-" + std::to_string(i), MQMSG_DELIVERY_EXPRESS);
            if (MqFailed(result)) return Fail("send", result);
            if (i % 2 == 0) continue;  // let a backlog build up for the other receivers
            std::string received;
            result = ReceiveOne(mq, receiver, 0, &received);
            if (MqSucceeded(result)) {
                out += received + "\n";
            } else if (result != kMqErrorIoTimeout) {
                return Fail("receive", result);
            }
        }
    } else if (mode == "send" && argc >= 6) {
        MqQueueHandle sender = kMqNullHandle;
        result = mq.MQOpenQueue(format.c_str(), MQ_SEND_ACCESS, MQ_DENY_NONE, &sender);
        if (MqFailed(result)) return Fail("open for sending", result);
        const std::string tag = argv[4];
        const int count = std::stoi(argv[5]);
        for (int i = 0; i < count; ++i) {
            const uint8_t delivery = i % 3 == 0 ? MQMSG_DELIVERY_RECOVERABLE : MQMSG_DELIVERY_EXPRESS;
            result = SendOne(mq, sender, tag + "-" + std::to_string(i), delivery);
            if (MqFailed(result)) return Fail("send", result);
        }
    } else if (mode == "receive") {
        const int count = std::stoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            std::string received;
            result = ReceiveOne(mq, receiver, kMqInfinite, &received);
            if (MqFailed(result)) return Fail("receive", result);
            out += received + "\n";
        }
    } else {
        return Fail("usage", kMqErrorInvalidParameter);
    }
    keelway::platform::StandardStreams::WriteOut(out);
    return 0;
}
