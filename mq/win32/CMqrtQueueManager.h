#pragma once
#include <atomic>
#include <memory>

#include "mq/IQueueManager.h"
#include "platform/CriticalSection.h"
#include "platform/DynamicLibrary.h"

namespace keelway::mq {

// The queue manager on Windows: the platform's own message queuing runtime (mqrt.dll), loaded
// on first use with its seven operations looked up by name. Each call converts Keelway's types
// to the runtime's field by field and back. Where the runtime is missing (the platform's message
// queuing feature not installed), the library still loads and every operation answers
// kMqErrorServiceNotAvailable. All operations may be called from any thread.
class CMqrtQueueManager : public IQueueManager {
public:
    // The runtime's file name, loaded from the system directory only.
    static constexpr const char* kRuntimeName = "mqrt.dll";
    // Test builds only (KEELWAY_TEST_RUNTIME_ROUTE): the full path of a stand-in runtime to
    // load instead; set but empty, no runtime at all.
    static constexpr const char* kTestRuntimeVariable = "KEELWAY_TEST_MQRT_PATH";

    CMqrtQueueManager();
    ~CMqrtQueueManager() override;
    CMqrtQueueManager(const CMqrtQueueManager&) = delete;
    CMqrtQueueManager& operator=(const CMqrtQueueManager&) = delete;

    MqResult MQPathNameToFormatName(const MqWChar* pathName, MqWChar* formatName,
                                    uint32_t* formatNameLength) override;
    MqResult MQOpenQueue(const MqWChar* formatName, uint32_t access, uint32_t shareMode,
                         MqQueueHandle* queue) override;
    MqResult MQSendMessage(MqQueueHandle queue, MqMessageProps* props, void* transaction) override;
    MqResult MQCloseQueue(MqQueueHandle queue) override;
    MqResult MQCreateCursor(MqQueueHandle queue, MqCursorHandle* cursor) override;
    MqResult MQCloseCursor(MqCursorHandle cursor) override;
    MqResult MQReceiveMessage(MqQueueHandle queue, uint32_t timeoutMs, uint32_t action,
                              MqMessageProps* props, void* overlapped, MqReceiveCallback callback,
                              MqCursorHandle cursor, void* transaction) override;

    // true when the runtime was found and has all seven operations (loads it on first call).
    bool RuntimeAvailable();

private:
    struct Runtime;
    static bool OpenRuntime(platform::DynamicLibrary& library);
    Runtime* Load();  // null when the runtime cannot be used
    platform::CriticalSection m_csLoad;    // guards the one load of the runtime
    std::unique_ptr<Runtime> m_pRuntime;  // set once, under m_csLoad
    std::atomic<Runtime*> m_pLoaded{nullptr};  // m_pRuntime once set: read without the lock
};

}  // namespace keelway::mq
