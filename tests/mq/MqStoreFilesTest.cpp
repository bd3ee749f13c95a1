// The queue files as an outsider may find or leave them: a lock held by another process, links
// planted at a queue's files, files that are not queues, and a full disk.
#include "MqTestSupport.h"

#include "mq/store/CMqQueueStore.h"
#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "platform/FileLock.h"
#include "platform/MonotonicClock.h"

namespace mqtest {
namespace {

using keelway::platform::ChildProcess;
using keelway::platform::FileLock;
using keelway::platform::MonotonicClock;
using keelway::platform::PrivateFiles;

class StoreFilesTest : public MqStoreTest {
protected:
    struct Run {
        int exitCode = -1;
        std::string err;
    };
    // keelway-mq in a process of its own, with the lock time-out given.
    Run Tool(std::vector<std::string> args, const std::string& lockTimeoutMs = "") {
        args.insert(args.begin(), KEELWAY_MQ_TOOL);
        ChildProcess::Options options;
        options.environment = {{CMqQueueManager::kStoreRootVariable, m_strRoot}};
        if (!lockTimeoutMs.empty()) options.environment.push_back({CMqQueueStore::kLockTimeoutVariable, lockTimeoutMs});
        options.stderrPath = m_strTemp + "/tool.err";
        Run run;
        run.exitCode = ChildProcess::Run(args, options);
        PrivateFiles::ReadWholeFile(options.stderrPath, &run.err);
        return run;
    }
    MqResult OpenFor(const std::string& name, uint32_t access) {
        MqQueueHandle handle = kMqNullHandle;
        const std::u16string format = W("DIRECT=OS:.\\private$\\" + name);
        MqResult result = m_pMq->MQOpenQueue(format.c_str(), access, MQ_DENY_NONE, &handle);
        if (MqSucceeded(result)) m_pMq->MQCloseQueue(handle);
        return result;
    }
    std::string Bytes(const std::string& path) {
        std::string bytes;
        PrivateFiles::ReadWholeFile(path, &bytes);
        return bytes;
    }
};

TEST_F(StoreFilesTest, ALockHeldByAnotherProcessEndsTheWaitWithTheTimeOutCode) {
    MakeQueue("held");
    FileLock holder;  // this process stands for a stopped holder: it never lets go by itself
    ASSERT_TRUE(holder.Open(QueueFile("held") + CMqQueueStore::kLockSuffix));
    ASSERT_TRUE(holder.Lock());
    for (std::vector<std::string> args : {std::vector<std::string>{"send", "held", "--body", "x"},
                                          std::vector<std::string>{"purge", "held"},
                                          std::vector<std::string>{"delete", "held"}}) {
        const uint64_t start = MonotonicClock::Milliseconds();
        Run run = Tool(args, "150");
        EXPECT_EQ(1, run.exitCode) << args[0];
        EXPECT_NE(std::string::npos, run.err.find("0xC00E001B")) << args[0] << ": " << run.err;
        EXPECT_LT(MonotonicClock::Milliseconds() - start, 20000u) << args[0];
    }
    EXPECT_TRUE(PrivateFiles::IsFile(QueueFile("held"))) << "a timed-out delete removes nothing";
    holder.Unlock();
    EXPECT_EQ(0, Tool({"send", "held", "--body", "x"}, "150").exitCode);
}

TEST_F(StoreFilesTest, TheLockTimeOutSettingFallsBackToItsDefaultWhenItIsNoNumber) {
    struct Case {
        const char* text;
        uint32_t expected;
    } cases[] = {{"", CMqQueueStore::kDefaultLockTimeoutMs},  {"250", 250}, {"0", 0},
                 {"-5", CMqQueueStore::kDefaultLockTimeoutMs}, {"12ms", CMqQueueStore::kDefaultLockTimeoutMs},
                 {"4294967295", CMqQueueStore::kDefaultLockTimeoutMs}};
    for (const Case& c : cases) {
        Run run = Tool({"--help"}, c.text);  // the tool must not mind any value
        EXPECT_EQ(0, run.exitCode) << c.text;
        ASSERT_TRUE(keelway::platform::Environment::Set(CMqQueueStore::kLockTimeoutVariable, c.text));
        EXPECT_EQ(c.expected, CMqQueueStore::LockTimeoutMs()) << c.text;
    }
    keelway::platform::Environment::Unset(CMqQueueStore::kLockTimeoutVariable);
}

TEST_F(StoreFilesTest, LinksPlantedAtAQueuesFilesAreRefusedAndNothingReachesTheirTargets) {
    MakeQueue("victim");
    MqQueueHandle sender = Open(W("DIRECT=OS:.\\private$\\victim"), MQ_SEND_ACCESS);
    ASSERT_MQ(kMqOk, Send(sender, "kept"));
    ASSERT_MQ(kMqOk, m_pMq->MQCloseQueue(sender));
    m_pMq = std::make_unique<CMqQueueManager>(m_strRoot);  // every connection closed
    const std::string victim = QueueFile("victim");
    const std::string before = Bytes(victim);
    const std::string outside = m_strTemp + "/outside";
    ASSERT_TRUE(PrivateFiles::WriteWholeFile(outside, "not a queue"));
    const struct {
        const char* name;    // the queue whose file gets the link
        const char* suffix;  // which of its files
        std::string target;
    } cases[] = {
        {"linked", "", victim},                  // the messages would go into another store
        {"dangling", "", m_strTemp + "/none"},   // a create would make the target
        {"wal", "-wal", outside},
        {"lock", CMqQueueStore::kLockSuffix, outside},
        {"reserve", CMqQueueStore::kReserveSuffix, outside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.suffix).empty()) {
            ASSERT_EQ(0, ChildProcess::Run({"/bin/ln", "-s", c.target, QueueFile(c.name)}, {}));
            EXPECT_MQ(kMqErrorServiceNotAvailable, OpenFor(c.name, MQ_SEND_ACCESS));
            EXPECT_MQ(kMqErrorServiceNotAvailable, OpenFor(c.name, MQ_RECEIVE_ACCESS));
            EXPECT_MQ(kMqErrorServiceNotAvailable, m_pMq->CreateQueue(std::string(".\\private$\\") + c.name, nullptr));
        } else {
            MakeQueue(c.name);
            m_pMq = std::make_unique<CMqQueueManager>(m_strRoot);
            PrivateFiles::RemoveFile(QueueFile(c.name) + c.suffix);
            ASSERT_EQ(0, ChildProcess::Run({"/bin/ln", "-s", c.target, QueueFile(c.name) + c.suffix}, {}));
            EXPECT_MQ(kMqErrorServiceNotAvailable, OpenFor(c.name, MQ_SEND_ACCESS));
        }
    }
    EXPECT_EQ(before, Bytes(victim));
    EXPECT_EQ("not a queue", Bytes(outside));
    EXPECT_FALSE(PrivateFiles::IsFile(m_strTemp + "/none"));
}

TEST_F(StoreFilesTest, DeletingAQueueRemovesEveryFileBesideItAndTheNameMakesAQueueAgain) {
    MakeQueue("crowded");
    m_pMq = std::make_unique<CMqQueueManager>(m_strRoot);  // every connection closed
    // Whatever SQLite, the store and a forwarder may have left beside the database.
    const char* const companions[] = {"-wal", "-shm", "-journal", "-lock", "-reserve", "-forward", "-state"};
    for (const char* suffix : companions) {
        if (!PrivateFiles::IsFile(QueueFile("crowded") + suffix)) {
            ASSERT_TRUE(PrivateFiles::WriteWholeFile(QueueFile("crowded") + suffix, "left"));
        }
    }
    const std::string other = QueueFile("crowded-other");  // a name that starts like them
    ASSERT_TRUE(PrivateFiles::WriteWholeFile(other, "not a companion"));
    ASSERT_MQ(kMqOk, m_pMq->DeleteQueue(".\\private$\\crowded"));
    EXPECT_FALSE(PrivateFiles::IsFile(QueueFile("crowded")));
    for (const char* suffix : companions) {
        EXPECT_FALSE(PrivateFiles::IsFile(QueueFile("crowded") + suffix)) << suffix;
    }
    EXPECT_EQ("not a companion", Bytes(other));
    MakeQueue("crowded");
}

TEST_F(StoreFilesTest, AStoreRootReachedThroughALinkStillWorks) {
    const std::string real = m_strTemp + "/real";
    ASSERT_TRUE(PrivateFiles::CreateDirectories(real));
    ASSERT_EQ(0, ChildProcess::Run({"/bin/ln", "-s", real, m_strTemp + "/via"}, {}));
    CMqQueueManager mq(m_strTemp + "/via");
    ASSERT_MQ(kMqOk, mq.CreateQueue(".\\private$\\q", nullptr));
    EXPECT_TRUE(PrivateFiles::IsFile(real + "/queues/q.db"));
}

TEST_F(StoreFilesTest, AFileThatIsNoQueueIsRefusedAndLeftAsItWas) {
    ASSERT_TRUE(PrivateFiles::CreateDirectories(m_strRoot + "/queues"));
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(QueueFile("foreign").c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE accounts(id INTEGER)", nullptr, nullptr, nullptr));
    sqlite3_close(db);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {{"empty", ""}, {"text", "just some text, longer than a header would be..........."},
                 {"foreign", Bytes(QueueFile("foreign"))}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PrivateFiles::WriteWholeFile(QueueFile(c.name), c.bytes));
        EXPECT_MQ(kMqErrorServiceNotAvailable, OpenFor(c.name, MQ_SEND_ACCESS));
        EXPECT_MQ(kMqErrorServiceNotAvailable, OpenFor(c.name, MQ_RECEIVE_ACCESS));
        bool created = true;
        EXPECT_MQ(kMqErrorServiceNotAvailable, m_pMq->CreateQueue(std::string(".\\private$\\") + c.name, &created));
        EXPECT_FALSE(created);
        EXPECT_EQ(c.bytes, Bytes(QueueFile(c.name)));
        EXPECT_FALSE(PrivateFiles::IsFile(QueueFile(c.name) + "-wal"));
    }
    // Once removed, the name makes a queue again.
    ASSERT_MQ(kMqOk, m_pMq->DeleteQueue(".\\private$\\empty"));
    MakeQueue("empty");
}

// A small tmpfs as the store's disk; skipped where this process may not mount one (the
// insufficient-resources path of the library is tested through its fault-injecting queue
// manager as well).
class FullDiskTest : public StoreFilesTest {
protected:
    void SetUp() override {
        StoreFilesTest::SetUp();
        m_strMount = m_strTemp + "/disk";
        ASSERT_TRUE(PrivateFiles::CreateDirectories(m_strMount));
        if (ChildProcess::Run({"/bin/mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", m_strMount}, {}) != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here";
        }
        m_bMounted = true;
        m_strRoot = m_strMount + "/store";
        m_pMq = std::make_unique<CMqQueueManager>(m_strRoot);
    }
    void TearDown() override {
        m_pMq.reset();
        if (m_bMounted) ChildProcess::Run({"/bin/umount", m_strMount}, {});
        StoreFilesTest::TearDown();
    }
    std::string m_strMount;
    bool m_bMounted = false;
};

TEST_F(FullDiskTest, OnAFullDiskSendsFailWithTheirOwnCodeAndReceivesAndPurgesStillWork) {
    auto format = MakeQueue("full");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    MqQueueHandle receiver = Open(format, MQ_RECEIVE_ACCESS);
    const std::string body(3000, 'b');
    int sent = 0;
    MqResult result = kMqOk;
    while (sent < 10000 && MqSucceeded(result = Send(sender, body + std::to_string(sent), 3, MQMSG_DELIVERY_RECOVERABLE))) {
        ++sent;
    }
    ASSERT_MQ(kMqErrorInsufficientResources, result) << "after " << sent << " sends";
    ASSERT_GT(sent, 10);
    {
        // A queue manager that has not opened the queue yet (another program) opens it on the
        // full disk and receives from it.
        CMqQueueManager other(m_strRoot);
        MqQueueHandle otherReceiver = kMqNullHandle;
        ASSERT_MQ(kMqOk, other.OpenQueueByName(".\\private$\\full", MQ_RECEIVE_ACCESS, &otherReceiver));
        ASSERT_MQ(kMqOk, other.MQCloseQueue(otherReceiver));
    }
    EXPECT_EQ(body + "0", ReceiveBody(receiver, &result));
    EXPECT_MQ(kMqOk, result);
    EXPECT_EQ(body + "1", ReceiveBody(receiver, &result));
    EXPECT_MQ(kMqOk, result);
    uint64_t removed = 0;
    ASSERT_MQ(kMqOk, m_pMq->PurgeQueue(".\\private$\\full", &removed));
    EXPECT_EQ(static_cast<uint64_t>(sent - 2), removed);
    // The room made is used again.
    for (int i = 0; i < 10; ++i) EXPECT_MQ(kMqOk, Send(sender, body));
    EXPECT_EQ("0xC00E0027 insufficient resources (the store's disk is full, or a message over 4 MB)",
              CMqQueueManager::ResultText(kMqErrorInsufficientResources));
    m_pMq->MQCloseQueue(sender);
    m_pMq->MQCloseQueue(receiver);
}

// With no connection open on it, a queue has no WAL and no WAL index, and a full disk has no
// room for them: a receiver or a purger gives up the reserve for them (a sender does not).
TEST_F(FullDiskTest, AQueueNotYetOpenIsOpenedOnAFullDiskForReceivingAndPurging) {
    auto format = MakeQueue("closed");
    MqQueueHandle sender = Open(format, MQ_SEND_ACCESS);
    for (int i = 0; i < 3; ++i) ASSERT_MQ(kMqOk, Send(sender, "m" + std::to_string(i), 3, MQMSG_DELIVERY_RECOVERABLE));
    ASSERT_MQ(kMqOk, m_pMq->MQCloseQueue(sender));
    m_pMq = std::make_unique<CMqQueueManager>(m_strRoot);  // every connection closed
    ASSERT_FALSE(PrivateFiles::IsFile(QueueFile("closed") + "-shm"));
    // Another program fills the disk.
    const std::string block(4096, 'f');
    std::FILE* filler = std::fopen((m_strMount + "/filler").c_str(), "w");
    ASSERT_NE(nullptr, filler);
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
    EXPECT_NE(kMqOk, OpenFor("closed", MQ_SEND_ACCESS));
    MqQueueHandle receiver = kMqNullHandle;
    ASSERT_MQ(kMqOk, m_pMq->MQOpenQueue(format.c_str(), MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &receiver));
    MqResult result = kMqErrorGeneric;
    EXPECT_EQ("m0", ReceiveBody(receiver, &result));
    EXPECT_MQ(kMqOk, result);
    ASSERT_MQ(kMqOk, m_pMq->MQCloseQueue(receiver));
    m_pMq = std::make_unique<CMqQueueManager>(m_strRoot);
    uint64_t removed = 0;
    EXPECT_MQ(kMqOk, m_pMq->PurgeQueue(".\\private$\\closed", &removed));
    EXPECT_EQ(2u, removed);
}

}  // namespace
}  // namespace mqtest
