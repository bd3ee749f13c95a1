// Several processes on one queue.
#include "MqTestSupport.h"

#include <set>
#include <sstream>

#include "platform/ChildProcess.h"

namespace mqtest {
namespace {

using keelway::platform::ChildProcess;
using keelway::platform::PrivateFiles;

std::vector<std::string> Lines(const std::string& path) {
    std::string text;
    PrivateFiles::ReadWholeFile(path, &text);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using ProcessTest = MqStoreTest;

TEST_F(ProcessTest, TwoProcessesSendingAndReceivingOneQueueLoseAndDuplicateNothing) {
    auto format = MakeQueue("shared");
    constexpr int kEach = 200;
    ChildProcess::Options first, second;
    first.stdoutPath = m_strTemp + "/first.out";
    first.stderrPath = m_strTemp + "/first.err";
    second.stdoutPath = m_strTemp + "/second.out";
    second.stderrPath = m_strTemp + "/second.err";
    auto a = ChildProcess::Start({KEELWAY_MQ_PEER, "mixed", m_strRoot, "shared", "A", std::to_string(kEach)}, first);
    auto b = ChildProcess::Start({KEELWAY_MQ_PEER, "mixed", m_strRoot, "shared", "B", std::to_string(kEach)}, second);
    ASSERT_TRUE(a && b);
    // This process receives alongside them.
    MqQueueHandle receiver = Open(format, MQ_RECEIVE_ACCESS);
    std::vector<std::string> received;
    for (int i = 0; i < kEach / 2; ++i) {
        ReceiveProps props;
        MqResult result = m_pMq->MQReceiveMessage(receiver, 20, MQ_ACTION_RECEIVE, props.Get(), nullptr, nullptr,
                                                  kMqNullHandle, nullptr);
        if (MqSucceeded(result)) received.push_back(props.Body());
    }
    EXPECT_EQ(0, a->Wait()) << Lines(first.stderrPath).size();
    EXPECT_EQ(0, b->Wait()) << Lines(second.stderrPath).size();
    for (const std::string& path : {first.stdoutPath, second.stdoutPath}) {
        for (const std::string& line : Lines(path)) received.push_back(line);
    }
    for (MqResult result = kMqOk; MqSucceeded(result);) {
        std::string body = ReceiveBody(receiver, &result);
        if (MqSucceeded(result)) received.push_back(body);
    }
    std::multiset<std::string> got(received.begin(), received.end());
    std::set<std::string> expected;
    for (int i = 0; i < kEach; ++i) {
        expected.insert("A-" + std::to_string(i));
        expected.insert("B-" + std::to_string(i));
    }
    EXPECT_EQ(expected.size(), got.size()) << "messages lost or duplicated";
    EXPECT_EQ(expected, std::set<std::string>(got.begin(), got.end()));
    ReadOnlyQueueFile reader(QueueFile("shared"));
    EXPECT_EQ("ok", reader.Query("PRAGMA integrity_check"));
}

TEST_F(ProcessTest, TwoProcessesWritingOneQueueAtOnceLoseNothingAndLeaveAnIntactFile) {
    auto format = MakeQueue("writers");
    // Enough sends for many checkpoints, each racing the other process's commits.
    constexpr int kEach = 1500;
    std::vector<ChildProcess::Options> options(2);
    std::vector<std::unique_ptr<ChildProcess>> writers;
    for (int i = 0; i < 2; ++i) {
        const std::string tag(1, static_cast<char>('A' + i));
        options[i].stderrPath = m_strTemp + "/" + tag + ".err";
        writers.push_back(
            ChildProcess::Start({KEELWAY_MQ_PEER, "send", m_strRoot, "writers", tag, std::to_string(kEach)}, options[i]));
        ASSERT_TRUE(writers.back());
    }
    // This process takes messages while they send: a third writer of the file.
    MqQueueHandle receiver = Open(format, MQ_RECEIVE_ACCESS);
    std::multiset<std::string> got;
    for (int i = 0; i < kEach; ++i) {
        MqResult result = kMqOk;
        std::string body = ReceiveBody(receiver, &result);
        if (MqSucceeded(result)) got.insert(body);
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(0, writers[i]->Wait()) << (Lines(options[i].stderrPath).empty() ? "" : Lines(options[i].stderrPath)[0]);
    }
    for (MqResult result = kMqOk; MqSucceeded(result);) {
        std::string body = ReceiveBody(receiver, &result);
        if (MqSucceeded(result)) got.insert(body);
    }
    std::set<std::string> expected;
    for (int i = 0; i < kEach; ++i) {
        expected.insert("A-" + std::to_string(i));
        expected.insert("B-" + std::to_string(i));
    }
    EXPECT_EQ(expected.size(), got.size()) << "messages lost or duplicated";
    EXPECT_EQ(expected, std::set<std::string>(got.begin(), got.end()));
    ReadOnlyQueueFile reader(QueueFile("writers"));
    EXPECT_EQ("ok", reader.Query("PRAGMA integrity_check"));
    EXPECT_EQ("0", reader.Query("SELECT count(*) FROM messages"));
}

TEST_F(ProcessTest, WaitingReceiverInAnotherProcessWakesWhenThisOneSends) {
    auto format = MakeQueue("wake");
    ChildProcess::Options options;
    options.stdoutPath = m_strTemp + "/receiver.out";
    auto child = ChildProcess::Start({KEELWAY_MQ_PEER, "receive", m_strRoot, "wake", "2"}, options);
    ASSERT_TRUE(child);
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    ASSERT_MQ(kMqOk, Send(sender, "first"));
    ASSERT_MQ(kMqOk, Send(sender, "second"));
    EXPECT_EQ(0, child->Wait());
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), Lines(options.stdoutPath));
}

}  // namespace
}  // namespace mqtest
