// A Windows host's narrow texts are in its ANSI code page: a queue path with a cp1252 byte
// reaches the runtime (the stand-in, by the test route) with the letter it stands for there.
#include <gtest/gtest.h>
#include <windows.h>
#undef SendMessage  // windows.h names its own; the send queue has one of that name

#include <string>

#include "mq/win32/CMqrtQueueManager.h"
#include "queuing/CMSMQSendQueue.h"
#include "routing/QMessage.h"

using namespace keelway::mq;

TEST(HostText, AQueuePathInTheAnsiCodePageReachesTheRuntimeWithItsLetters) {
    ASSERT_EQ(::GetACP(), 1252u) << "the Wine prefix runs with another ANSI code page";
    CMSMQSendQueue queue("ZAZ_KEELWAY_LIFELINE", 51);
    char text[257] = {};
    ASSERT_EQ(1, queue.OpenQueue("DIRECT=OS:.\\private$\\caf\xE9", text)) << text;
    QMessage message;
    message.m_cPayload.SetData(reinterpret_cast<const uint8_t*>("x"), 1);
    ASSERT_EQ(1, queue.SendMessage(message, text)) << text;

    // Read back under the wide name: the message went to "café" (U+00E9), not "caf" U+FFFD.
    CMqrtQueueManager manager;
    MqQueueHandle receiver = kMqNullHandle;
    ASSERT_EQ(kMqOk, manager.MQOpenQueue(u"DIRECT=OS:.\\private$\\caf\u00e9", MQ_RECEIVE_ACCESS, MQ_DENY_NONE,
                                         &receiver));
    EXPECT_EQ(kMqOk, manager.MQReceiveMessage(receiver, 0, MQ_ACTION_RECEIVE, nullptr, nullptr, nullptr,
                                              kMqNullHandle, nullptr));
    EXPECT_EQ(kMqOk, manager.MQCloseQueue(receiver));
}
