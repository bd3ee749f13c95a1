#include "tools/keelway-host/CHostQueueStore.h"

#include <cstdio>
#include <vector>

#include "tools/keelway-host/CQueuePeeker.h"

namespace keelway::host {

using namespace keelway::mq;

// On Windows the library writes to the platform's own queue manager, so the host reads the
// queues back through the same runtime. Queues there are made with the platform's own tools.
struct CHostQueueStore::Impl {};

namespace {

std::vector<MqWChar> Wide(const std::string& text) {
    std::vector<MqWChar> wide(text.begin(), text.end());  // queue names are ASCII
    wide.push_back(0);
    return wide;
}

}  // namespace

CHostQueueStore::CHostQueueStore() : m_pImpl(std::make_unique<Impl>()) {}
CHostQueueStore::~CHostQueueStore() = default;

bool CHostQueueStore::UseStoreRoot(const std::string& /*root*/, std::string* error) {
    *error = "--store-root names the SQLite store of the Linux build; on Windows the queues are the platform's";
    return false;
}

IQueueManager& CHostQueueStore::Manager() { return IQueueManager::Current(); }

// Nothing to create here: a queue that is missing shows when it is opened.
MqResult CHostQueueStore::CreateQueue(const std::string& /*name*/) { return kMqOk; }

MqResult CHostQueueStore::PurgeQueue(const std::string& name) {
    MqQueueHandle queue = kMqNullHandle;
    MqResult result = OpenForPeek(name, &queue);
    if (MqFailed(result)) return result;
    while (MqSucceeded(result = Manager().MQReceiveMessage(queue, 0, MQ_ACTION_RECEIVE, nullptr, nullptr, nullptr,
                                                           kMqNullHandle, nullptr))) {
    }
    Manager().MQCloseQueue(queue);
    return result == kMqErrorIoTimeout ? kMqOk : result;
}

MqResult CHostQueueStore::OpenForPeek(const std::string& name, MqQueueHandle* queue) {
    std::vector<MqWChar> formatName = Wide(name);
    if (name.rfind("DIRECT=", 0) != 0) {
        uint32_t length = kMqMaxFormatNameChars + 1;
        std::vector<MqWChar> converted(length, 0);
        const MqResult result = Manager().MQPathNameToFormatName(formatName.data(), converted.data(), &length);
        if (MqFailed(result)) return result;
        formatName = converted;
    }
    return Manager().MQOpenQueue(formatName.data(), MQ_RECEIVE_ACCESS, MQ_DENY_NONE, queue);
}

uint64_t CHostQueueStore::StoredMessages() { return 0; }

// The runtime itself sends to queues of other machines; they are read back like local ones.
bool CHostQueueStore::IsRemote(const std::string& /*name*/) const { return false; }

std::unique_ptr<CQueueReader> CHostQueueStore::Reader(const std::string& /*name*/, bool withContent) {
    return std::make_unique<CQueuePeeker>(*this, withContent);
}

uint64_t CHostQueueStore::OutgoingMessages() { return 0; }

// Without the runtime there is no queue at all.
bool CHostQueueStore::IsMissingQueue(MqResult result) {
    return result == kMqErrorQueueNotFound || result == kMqErrorServiceNotAvailable;
}

std::string CHostQueueStore::StoreRoot() const { return "the platform's message queuing (mqrt.dll)"; }

std::string CHostQueueStore::ResultText(MqResult result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

}  // namespace keelway::host
