#pragma once
// A queue manager that forwards to the real one and fails chosen calls with chosen result
// codes: for each operation, the next n calls (or every call) answer the armed code without
// reaching the real queue manager.
#include <atomic>

#include "mq/IQueueManager.h"

namespace faults_test {

using namespace keelway::mq;

class FaultQueueManager : public IQueueManager {
public:
    enum Operation { kPathName, kOpen, kSend, kClose, kCreateCursor, kReceive, kOperations };
    static constexpr int kEveryCall = -1;

    explicit FaultQueueManager(IQueueManager& real) : m_real(real) {}

    // The next count calls of the operation (kEveryCall: all) fail with code.
    void Arm(Operation op, MqResult code, int count = 1) {
        m_faults[op].code = code;
        m_faults[op].remaining = count;
    }
    void DisarmAll() {
        for (auto& f : m_faults) f.remaining = 0;
    }
    int Calls(Operation op) const { return m_faults[op].calls; }
    int Failed(Operation op) const { return m_faults[op].failed; }

    MqResult MQPathNameToFormatName(const MqWChar* pathName, MqWChar* formatName, uint32_t* length) override {
        MqResult code;
        if (Trip(kPathName, &code)) return code;
        return m_real.MQPathNameToFormatName(pathName, formatName, length);
    }
    MqResult MQOpenQueue(const MqWChar* formatName, uint32_t access, uint32_t shareMode,
                         MqQueueHandle* queue) override {
        MqResult code;
        if (Trip(kOpen, &code)) return code;
        return m_real.MQOpenQueue(formatName, access, shareMode, queue);
    }
    MqResult MQSendMessage(MqQueueHandle queue, MqMessageProps* props, void* transaction) override {
        MqResult code;
        if (Trip(kSend, &code)) return code;
        return m_real.MQSendMessage(queue, props, transaction);
    }
    MqResult MQCloseQueue(MqQueueHandle queue) override {
        MqResult code;
        if (Trip(kClose, &code)) return code;
        return m_real.MQCloseQueue(queue);
    }
    MqResult SettleSends(MqQueueHandle queue, bool wait, keelway::platform::AutoResetEvent* wake,
                         uint64_t* lost) override {
        return m_real.SettleSends(queue, wait, wake, lost);
    }
    MqResult MQCreateCursor(MqQueueHandle queue, MqCursorHandle* cursor) override {
        MqResult code;
        if (Trip(kCreateCursor, &code)) return code;
        return m_real.MQCreateCursor(queue, cursor);
    }
    MqResult MQCloseCursor(MqCursorHandle cursor) override { return m_real.MQCloseCursor(cursor); }
    MqResult MQReceiveMessage(MqQueueHandle queue, uint32_t timeoutMs, uint32_t action, MqMessageProps* props,
                              void* overlapped, MqReceiveCallback callback, MqCursorHandle cursor,
                              void* transaction) override {
        MqResult code;
        if (Trip(kReceive, &code)) return code;
        return m_real.MQReceiveMessage(queue, timeoutMs, action, props, overlapped, callback, cursor, transaction);
    }

private:
    struct Fault {
        std::atomic<MqResult> code{0};
        std::atomic<int> remaining{0};
        std::atomic<int> calls{0};
        std::atomic<int> failed{0};
    };

    bool Trip(Operation op, MqResult* code) {
        Fault& f = m_faults[op];
        ++f.calls;
        for (int left = f.remaining.load(); left != 0;) {
            if (left == kEveryCall || f.remaining.compare_exchange_weak(left, left - 1)) {
                *code = f.code;
                ++f.failed;
                return true;
            }
        }
        return false;
    }

    IQueueManager& m_real;
    Fault m_faults[kOperations];
};

}  // namespace faults_test
