// The queue manager's names from arbitrary bytes: path and format name conversion, opening,
// creating and sending by name. Whatever the name, nothing may appear outside the store root,
// and inside it only the encoded database files of queues.
//
// Input: byte 0 picks the operation (modulo 5), byte 1 the capacity of the format name buffer
// (0 to 255 wide characters, 255: the largest needed), the rest is the name: for 0 and 1 as
// UTF-16 (pairs of bytes, little-endian), for 2 to 4 as UTF-8.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSandbox.h"
#include "mq/CMqName.h"
#include "mq/CMqQueueManager.h"
#include "platform/Environment.h"

namespace {

namespace fs = std::filesystem;
using namespace keelway::mq;

CMqQueueManager& Manager() {
    static CMqQueueManager* manager = [] {
        const fs::path root = fuzz::Sandbox::Get().Run() / "mq";
        keelway::platform::Environment::Set(CMqQueueManager::kStoreRootVariable, root.string());
        auto* mq = new CMqQueueManager(root.string());
        mq->CreateQueue(".\\private$\\existing");
        return mq;
    }();
    return *manager;
}

void SendOne(CMqQueueManager& mq, MqQueueHandle handle) {
    uint8_t body[3] = {'a', 'b', 'c'};
    MqPropId ids[1] = {PROPID_M_BODY};
    MqPropVariant vars[1] = {};
    vars[0].vt = VT_VECTOR | VT_UI1;
    vars[0].caub.count = sizeof(body);
    vars[0].caub.data = body;
    MqMessageProps props{1, ids, vars, nullptr};
    mq.MQSendMessage(handle, &props, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    CMqQueueManager& mq = Manager();
    const int operation = data[0] % 5;
    const uint32_t capacityByte = data[1];
    const uint8_t* text = data + 2;
    const size_t textSize = size - 2;

    // The wide name in a buffer of exactly its length and the terminating zero.
    std::vector<MqWChar> wide(textSize / 2 + 1, 0);
    for (size_t i = 0; i + 1 < textSize; i += 2) {
        wide[i / 2] = static_cast<MqWChar>(text[i] | (text[i + 1] << 8));
    }
    const std::string narrow(reinterpret_cast<const char*>(text), textSize);

    switch (operation) {
        case 0: {
            uint32_t capacity = capacityByte == 255 ? 1024 : capacityByte;
            std::vector<MqWChar> out(capacity + 1, 0x7777);
            uint32_t length = capacity;
            MqResult rc = mq.MQPathNameToFormatName(wide.data(), capacity == 0 ? nullptr : out.data(), &length);
            fuzz::Require(out[capacity] == 0x7777, "format name written past its buffer");
            if (rc == kMqOk) {
                fuzz::Require(length >= 1 && length <= capacity && out[length - 1] == 0,
                              "format name length does not match what was written");
                // The converted name opens (or is refused) like any other.
                MqQueueHandle handle = kMqNullHandle;
                if (MqSucceeded(mq.MQOpenQueue(out.data(), MQ_SEND_ACCESS, MQ_DENY_NONE, &handle))) {
                    SendOne(mq, handle);
                    mq.MQCloseQueue(handle);
                }
            }
            break;
        }
        case 1: {
            MqQueueHandle handle = kMqNullHandle;
            const uint32_t access = (capacityByte & 1) ? MQ_RECEIVE_ACCESS : MQ_SEND_ACCESS;
            if (MqSucceeded(mq.MQOpenQueue(wide.data(), access, MQ_DENY_NONE, &handle))) {
                fuzz::Require(handle != kMqNullHandle, "open succeeded without a handle");
                if (access == MQ_SEND_ACCESS) SendOne(mq, handle);
                mq.MQCloseQueue(handle);
            }
            break;
        }
        case 2: {
            if (MqSucceeded(mq.CreateQueue(narrow))) {
                MqQueueHandle handle = kMqNullHandle;
                if (MqSucceeded(mq.OpenQueueByName(narrow, MQ_SEND_ACCESS, &handle))) {
                    SendOne(mq, handle);
                    mq.MQCloseQueue(handle);
                }
                mq.DeleteQueue(narrow);
            }
            break;
        }
        case 3: {
            MqQueueHandle handle = kMqNullHandle;
            if (MqSucceeded(mq.OpenQueueByName(narrow, MQ_SEND_ACCESS, &handle))) {
                SendOne(mq, handle);
                mq.MQCloseQueue(handle);
            }
            mq.PurgeQueue(narrow);
            break;
        }
        default: {
            MqQueueAddress address;
            if (MqSucceeded(CMqName::ParseAny(narrow, &address))) {
                fuzz::Require(!address.queueName.empty(), "a parsed name without a queue name");
                const std::string file = CMqName::FileNameOf(address.queueName);
                fuzz::Require(file.find('/') == std::string::npos && file.find('.') == std::string::npos,
                              "a queue name whose file name is not one plain name");
                fuzz::Require(CMqName::FileNameOf(CMqName::NameOfFile(file)) == file,
                              "file name encoding does not round-trip");
            }
            break;
        }
    }

    fuzz::Sandbox::Get().CheckNothingEscaped({"mq"});
    fuzz::CheckStore(fuzz::Sandbox::Get().Run() / "mq");
    // Keep the store small: only the one queue made at the start stays.
    std::error_code ec;
    fs::remove_all(fuzz::Sandbox::Get().Run() / "mq" / "outgoing", ec);
    return 0;
}
