#pragma once
// A queue manager that forwards to the real one, counts the calls, remembers what was passed,
// fails chosen calls with a chosen code, and can hold a send until the test lets it go.
#include <atomic>
#include <cstdint>
#include <string>

#include "mq/IQueueManager.h"
#include "mq/CMqText.h"
#include "platform/AutoResetEvent.h"
#include "platform/CriticalSection.h"
#include "platform/ScopedLock.h"

namespace queuing_test {

using namespace keelway::mq;
using keelway::platform::AutoResetEvent;
using keelway::platform::CriticalSection;
using keelway::platform::ScopedLock;

class FaultyQueueManager : public IQueueManager {
public:
    explicit FaultyQueueManager(IQueueManager& real) : m_real(real) {}

    // 0: forward; anything else: return that code without forwarding.
    std::atomic<MqResult> failPathName{0}, failOpen{0}, failSend{0}, failClose{0},
        failCreateCursor{0}, failReceive{0};
    std::atomic<int> pathNameCalls{0}, openCalls{0}, sendCalls{0}, closeCalls{0},
        createCursorCalls{0}, closeCursorCalls{0}, receiveCalls{0};
    // Set: a send waits at sendReached/sendRelease.
    std::atomic<bool> holdSend{false};
    AutoResetEvent sendReached, sendRelease, closeEntered;
    std::atomic<int> sendsInProgress{0};
    std::atomic<int> closesDuringSend{0};

    std::string LastOpenedFormatName() {
        ScopedLock lock(m_cs);
        return m_strLastFormatName;
    }

    MqResult MQPathNameToFormatName(const MqWChar* pathName, MqWChar* formatName,
                                    uint32_t* length) override {
        ++pathNameCalls;
        if (failPathName != 0) return failPathName;
        return m_real.MQPathNameToFormatName(pathName, formatName, length);
    }
    MqResult MQOpenQueue(const MqWChar* formatName, uint32_t access, uint32_t shareMode,
                         MqQueueHandle* queue) override {
        ++openCalls;
        {
            ScopedLock lock(m_cs);
            m_strLastFormatName = formatName != nullptr
                                      ? CMqText::ToUtf8(formatName, std::char_traits<char16_t>::length(formatName))
                                      : std::string();
        }
        if (failOpen != 0) return failOpen;
        return m_real.MQOpenQueue(formatName, access, shareMode, queue);
    }
    MqResult MQSendMessage(MqQueueHandle queue, MqMessageProps* props, void* transaction) override {
        ++sendCalls;
        ++sendsInProgress;
        if (holdSend) {
            sendReached.Set();
            sendRelease.Wait();
        }
        MqResult result = failSend != 0 ? failSend.load() : m_real.MQSendMessage(queue, props, transaction);
        --sendsInProgress;
        return result;
    }
    MqResult SettleSends(MqQueueHandle queue, bool wait, keelway::platform::AutoResetEvent* wake,
                         uint64_t* lost) override {
        return m_real.SettleSends(queue, wait, wake, lost);
    }
    MqResult MQCloseQueue(MqQueueHandle queue) override {
        ++closeCalls;
        if (sendsInProgress > 0) ++closesDuringSend;
        closeEntered.Set();
        if (failClose != 0) return failClose;
        return m_real.MQCloseQueue(queue);
    }
    MqResult MQCreateCursor(MqQueueHandle queue, MqCursorHandle* cursor) override {
        ++createCursorCalls;
        if (failCreateCursor != 0) return failCreateCursor;
        return m_real.MQCreateCursor(queue, cursor);
    }
    MqResult MQCloseCursor(MqCursorHandle cursor) override {
        ++closeCursorCalls;
        return m_real.MQCloseCursor(cursor);
    }
    MqResult MQReceiveMessage(MqQueueHandle queue, uint32_t timeoutMs, uint32_t action,
                              MqMessageProps* props, void* overlapped, MqReceiveCallback callback,
                              MqCursorHandle cursor, void* transaction) override {
        ++receiveCalls;
        if (failReceive != 0) return failReceive;
        return m_real.MQReceiveMessage(queue, timeoutMs, action, props, overlapped, callback, cursor,
                                       transaction);
    }

private:
    IQueueManager& m_real;
    CriticalSection m_cs;
    std::string m_strLastFormatName;
};

}  // namespace queuing_test
