// The error queue and its threads: order, exactly-once delivery and teardown.
#include "LoggingTestSupport.h"

#include <map>

#include "platform/Thread.h"

namespace logging_test {
namespace {

using keelway::platform::Thread;
using ErrorLogThreadTest = LoggingTest;

std::string MessageOf(const std::string& line) { return line.substr(line.rfind(" | ") + 3); }

std::vector<std::string> MessagesIn(const std::string& name) {
    std::vector<std::string> messages;
    for (const std::string& line : ReadLines(name)) messages.push_back(MessageOf(line));
    return messages;
}

std::vector<std::string> Numbered(const std::string& prefix, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

TEST_F(ErrorLogThreadTest, LinesLoggedBeforeTheThreadStartsAreWrittenInOrderWhenItStarts) {
    CreateManager();
    const std::vector<std::string> expected = Numbered("line ", 10);
    for (const std::string& message : expected) Log(message);
    // The failing thread never touches the file.
    EXPECT_TRUE(ReadLines(DefaultName()).empty());
    EXPECT_FALSE(m_manager->WaitForErrorLogIdle(0));

    StartThread();
    WaitIdle();
    EXPECT_EQ(expected, MessagesIn(DefaultName()));
}

struct Producer {
    CUtilityManager* manager;
    int first;
    int count;
};

int ProduceLines(void* parameter) {
    auto* producer = static_cast<Producer*>(parameter);
    for (int i = producer->first; i < producer->first + producer->count; ++i) {
        ErrorInfo record("CProducer", "Produce");
        record.Prepare(-9950, -497, ("line " + std::to_string(i)).c_str());
        StatusInfo out;
        producer->manager->LogErrorInfo(out, record);
    }
    return 0;
}

TEST_F(ErrorLogThreadTest, TwoErrorLogThreadsWriteEveryLineExactlyOnce) {
    constexpr int kProducers = 4;
    constexpr int kLinesEach = 250;
    CreateManager();
    StartThread();
    StartThread();

    Producer producers[kProducers];
    std::vector<std::unique_ptr<Thread>> threads;
    for (int p = 0; p < kProducers; ++p) {
        producers[p] = Producer{m_manager.get(), p * kLinesEach, kLinesEach};
        threads.push_back(Thread::Start(&ProduceLines, &producers[p], Thread::kPriorityNormal));
        ASSERT_NE(nullptr, threads.back());
    }
    for (auto& thread : threads) EXPECT_EQ(0, thread->Join());
    WaitIdle();

    std::map<std::string, int> seen;
    for (const std::string& message : MessagesIn(DefaultName())) ++seen[message];
    EXPECT_EQ(static_cast<size_t>(kProducers * kLinesEach), seen.size());
    for (const std::string& message : Numbered("line ", kProducers * kLinesEach)) {
        EXPECT_EQ(1, seen[message]) << message;
    }
}

TEST_F(ErrorLogThreadTest, TeardownWritesEveryQueuedLineWhenNoThreadEverRan) {
    CreateManager();
    const std::vector<std::string> expected = Numbered("queued ", 5);
    for (const std::string& message : expected) Log(message);
    DestroyManager();
    EXPECT_EQ(expected, MessagesIn(DefaultName()));
}

TEST_F(ErrorLogThreadTest, TeardownWritesEveryLineOnceWhileThreadsAreBusy) {
    CreateManager();
    StartThread();
    StartThread();
    const std::vector<std::string> expected = Numbered("busy ", 500);
    for (const std::string& message : expected) Log(message);
    DestroyManager();

    std::vector<std::string> written = MessagesIn(DefaultName());
    std::sort(written.begin(), written.end());
    std::vector<std::string> sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sortedExpected, written);
}

TEST_F(ErrorLogThreadTest, TeardownAppliesTheEnableSwitchToQueuedLines) {
    CreateManager();
    Log("not written");
    ASSERT_EQ(0, m_manager->SetErrorLogEnable(0));
    DestroyManager();
    EXPECT_TRUE(ReadLines(DefaultName()).empty());
}

struct Exits {
    std::vector<std::pair<uint32_t, int>> threads;
};

void RecordExit(void* context, uint32_t threadId, int exitCode) {
    static_cast<Exits*>(context)->threads.emplace_back(threadId, exitCode);
}

TEST_F(ErrorLogThreadTest, TeardownWhileThreadsWaitEndsEachWithExitCodeZero) {
    Exits exits;
    CreateManager();
    m_manager->SetThreadExitObserver(&RecordExit, &exits);
    StartThread();
    StartThread();
    Log("one line, then both threads wait");
    WaitIdle();
    DestroyManager();

    ASSERT_EQ(2u, exits.threads.size());
    EXPECT_NE(exits.threads[0].first, exits.threads[1].first);
    for (const auto& exit : exits.threads) EXPECT_EQ(0, exit.second);
    EXPECT_EQ(std::vector<std::string>{"one line, then both threads wait"},
              MessagesIn(DefaultName()));
}

}  // namespace
}  // namespace logging_test
