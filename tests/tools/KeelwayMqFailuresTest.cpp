// keelway-mq where operators meet trouble: a message the store did not take, standard streams
// that are closed, receivers that compete for one queue, store directories that others could
// change, queues that cannot be opened.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mq/remote/CMqForwarder.h"
#include "mq/CMqQueueManager.h"
#include "mq/store/CMqQueueStore.h"
#include "platform/ChildProcess.h"
#include "platform/PrivateFiles.h"
#include "support/ToolRun.h"

namespace {

using namespace keelway::mq;
using keelway::platform::ChildProcess;
using keelway::platform::PrivateFiles;

using testsupport::ToolRun;

std::vector<std::string> LinesOf(const std::string& text) { return ToolRun::LinesOf(text); }

class KeelwayMqFailuresTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_strTemp = PrivateFiles::MakeTemporaryDirectory("keelway-mq-failures-");
        ASSERT_FALSE(m_strTemp.empty());
        m_strRoot = m_strTemp + "/store";
    }
    void TearDown() override { PrivateFiles::RemoveTree(m_strTemp); }

    ChildProcess::Options ToolOptions(const std::string& name) const {
        ChildProcess::Options options;
        options.environment = {{CMqQueueManager::kStoreRootVariable, m_strRoot}};
        options.stdoutPath = m_strTemp + "/" + name + ".out";
        options.stderrPath = m_strTemp + "/" + name + ".err";
        return options;
    }
    static std::vector<std::string> Argv(std::vector<std::string> args) {
        args.insert(args.begin(), KEELWAY_MQ_TOOL);
        return args;
    }
    ToolRun Tool(const std::vector<std::string>& args, const ChildProcess::Options& options) {
        return ToolRun::Of(Argv(args), options);
    }
    ToolRun Tool(const std::vector<std::string>& args) { return Tool(args, ToolOptions("tool")); }

    // Sends the bodies in this process, each message committed before it returns.
    void SendAll(const std::string& queue, const std::vector<std::string>& bodies) {
        CMqQueueManager mq(m_strRoot);
        ASSERT_EQ(kMqOk, mq.CreateQueue(".\\private$\\" + queue));
        MqQueueHandle handle = kMqNullHandle;
        ASSERT_EQ(kMqOk, mq.OpenQueueByName(".\\private$\\" + queue, MQ_SEND_ACCESS, &handle));
        for (std::string body : bodies) {
            MqPropId ids[] = {PROPID_M_BODY};
            MqPropVariant values[1] = {};
            values[0].vt = VT_VECTOR | VT_UI1;
            values[0].caub.count = static_cast<uint32_t>(body.size());
            values[0].caub.data = reinterpret_cast<uint8_t*>(body.data());
            MqMessageProps props{1, ids, values, nullptr};
            ASSERT_EQ(kMqOk, mq.MQSendMessage(handle, &props, nullptr));
        }
        ASSERT_EQ(kMqOk, mq.MQCloseQueue(handle));
    }
    uint64_t Count(const std::string& queue) {
        CMqQueueManager mq(m_strRoot);
        std::vector<MqQueueListing> listing;
        EXPECT_EQ(kMqOk, mq.ListQueues(listing));
        for (const MqQueueListing& entry : listing) {
            if (entry.name == queue) return entry.messageCount;
        }
        ADD_FAILURE() << "no queue " << queue;
        return 0;
    }
    std::string QueueFile(const std::string& queue) const { return m_strRoot + "/queues/" + queue + ".db"; }
    static int Shell(const std::vector<std::string>& argv) { return ChildProcess::Run(argv, {}); }

    std::string m_strTemp;
    std::string m_strRoot;
};

TEST_F(KeelwayMqFailuresTest, SendWhoseMessageIsNotStoredExitsOneWithTheCode) {
    SendAll("refusing", {});
    {
        // The store's insert fails as a write fails on a full disk: SQLite aborts the
        // statement (RAISE(ABORT) gives SQLITE_CONSTRAINT, as its documentation says).
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(QueueFile("refusing").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                          "CREATE TRIGGER refuse BEFORE INSERT ON messages"
                                          " BEGIN SELECT RAISE(ABORT, 'refused'); END",
                                          nullptr, nullptr, nullptr));
        sqlite3_close(db);
    }
    for (const char* delivery : {"express", "recoverable"}) {
        SCOPED_TRACE(delivery);
        ToolRun run = Tool({"send", "refusing", "--body", "lost", "--delivery", delivery, "--json"});
        EXPECT_EQ(1, run.exitCode) << run.out << run.err;
        EXPECT_EQ("", run.out) << "no sent line for a message that is not stored";
        EXPECT_EQ(0u, run.err.find("keelway-mq: send to refusing")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("0xC00E0001")) << run.err;
        EXPECT_EQ(1u, LinesOf(run.err).size()) << run.err;
    }
    EXPECT_EQ(0u, Count("refusing"));
}

TEST_F(KeelwayMqFailuresTest, ClosedStandardStreamsNeverCarryStoreFiles) {
    SendAll("kept", {"the message"});
    const std::string lockFile = QueueFile("kept") + CMqQueueStore::kLockSuffix;
    const struct {
        const char* name;
        bool closeOut;
        bool closeErr;
    } cases[] = {{"standard output closed", true, false}, {"standard output and error closed", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess::Options options = ToolOptions("closed");
        if (c.closeOut) options.stdoutPath = ChildProcess::kClosed;
        if (c.closeErr) options.stderrPath = ChildProcess::kClosed;
        ToolRun run = Tool({"receive", "kept", "--json"}, options);
        EXPECT_EQ(1, run.exitCode) << "nowhere to print: a failure";
        if (!c.closeErr) {
            EXPECT_NE(std::string::npos, run.err.find("cannot write standard output")) << run.err;
        }
        std::string lockBytes;
        PrivateFiles::ReadWholeFile(lockFile, &lockBytes);
        EXPECT_EQ("", lockBytes) << "printed into the lock file";
        EXPECT_EQ(1u, Count("kept")) << "a message not printed stays";
    }
    ToolRun received = Tool({"receive", "kept"});
    EXPECT_EQ(0, received.exitCode) << received.err;
    EXPECT_NE(std::string::npos, received.out.find("the message")) << received.out;
}

TEST_F(KeelwayMqFailuresTest, CompetingReceiversPrintEachMessageOnceAndLoseNone) {
    constexpr int kMessages = 400;
    constexpr int kReceivers = 4;
    std::vector<std::string> bodies;
    for (int i = 0; i < kMessages; ++i) bodies.push_back("m" + std::to_string(i));
    SendAll("shared", bodies);
    std::vector<std::unique_ptr<ChildProcess>> receivers;
    for (int r = 0; r < kReceivers; ++r) {
        receivers.push_back(ChildProcess::Start(
            Argv({"receive", "shared", "--count", std::to_string(kMessages)}),
            ToolOptions("receiver" + std::to_string(r))));
        ASSERT_TRUE(receivers.back());
    }
    std::map<std::string, int> printed;
    for (int r = 0; r < kReceivers; ++r) {
        const int exitCode = receivers[r]->Wait();
        ChildProcess::Options options = ToolOptions("receiver" + std::to_string(r));
        std::string out, err;
        PrivateFiles::ReadWholeFile(options.stdoutPath, &out);
        PrivateFiles::ReadWholeFile(options.stderrPath, &err);
        EXPECT_TRUE(exitCode == 0 || exitCode == 3) << "receiver " << r << " exit " << exitCode << ": " << err;
        // Each message prints as a header line and its body.
        const std::vector<std::string> lines = LinesOf(out);
        ASSERT_EQ(0u, lines.size() % 2) << out;
        for (size_t i = 1; i < lines.size(); i += 2) ++printed[lines[i]];
    }
    EXPECT_EQ(static_cast<size_t>(kMessages), printed.size()) << "messages lost";
    for (const auto& entry : printed) EXPECT_EQ(1, entry.second) << entry.first << " printed more than once";
    EXPECT_EQ(0u, Count("shared"));
}

TEST_F(KeelwayMqFailuresTest, StoreDirectoriesThatOthersCouldChangeAreRefusedWithALineNamingThem) {
    const std::string elsewhere = m_strTemp + "/elsewhere";
    const struct {
        const char* name;
        std::vector<std::vector<std::string>> setup;  // commands, after the store was made
        std::vector<std::string> command;
        std::string named;  // in the error line
        bool needsRoot;
    } cases[] = {
        {"queues/ a link",
         {{"/bin/mv", m_strRoot + "/queues", elsewhere}, {"/bin/ln", "-s", elsewhere, m_strRoot + "/queues"}},
         {"create", "orders"},
         "store directory " + m_strRoot + "/queues is a symbolic link",
         false},
        {"outgoing/ a link",
         {{"/bin/mkdir", "-m", "0700", elsewhere}, {"/bin/ln", "-s", elsewhere, m_strRoot + "/outgoing"}},
         {"send", "DIRECT=TCP:192.0.2.9\\private$\\far", "--body", "x"},
         "store directory " + m_strRoot + "/outgoing is a symbolic link",
         false},
        {"queues/ writable by others",
         {{"/bin/chmod", "0777", m_strRoot + "/queues"}},
         {"send", "placed", "--body", "x"},
         "store directory " + m_strRoot + "/queues may be written by other users",
         false},
        {"the root writable by others",
         {{"/bin/chmod", "0777", m_strRoot}},
         {"list"},
         "store directory " + m_strRoot + " may be written by other users",
         false},
        {"queues/ of another user",
         {{"/bin/chown", "65534", m_strRoot + "/queues"}},
         {"receive", "placed"},
         "store directory " + m_strRoot + "/queues is owned by another user",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateFiles::RemoveTree(m_strRoot);
        PrivateFiles::RemoveTree(elsewhere);
        SendAll("placed", {"x"});
        bool ready = true;
        for (const auto& command : c.setup) ready = ready && Shell(command) == 0;
        if (c.needsRoot && !ready) continue;  // only the administrator may give a directory away
        ASSERT_TRUE(ready);
        ToolRun run = Tool(c.command);
        EXPECT_EQ(1, run.exitCode) << run.err;
        EXPECT_EQ(1u, LinesOf(run.err).size()) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.named)) << run.err;
        if (c.command[0] != "list") {
            ToolRun list = Tool({"list"});
            EXPECT_EQ(1, list.exitCode);
            EXPECT_NE(std::string::npos, list.err.find(c.named)) << list.err;
        }
    }
}

TEST_F(KeelwayMqFailuresTest, AQueueFileLeftInALinksTargetDoesNotBlockItsName) {
    // queues/ pointed elsewhere; a create through it is refused and leaves nothing there, so the
    // directory can be moved into place and the name used.
    const std::string elsewhere = m_strTemp + "/elsewhere";
    ASSERT_TRUE(PrivateFiles::CreateDirectories(m_strRoot));
    ASSERT_TRUE(PrivateFiles::CreateDirectories(elsewhere));
    ASSERT_EQ(0, Shell({"/bin/ln", "-s", elsewhere, m_strRoot + "/queues"}));
    EXPECT_EQ(1, Tool({"create", "orders"}).exitCode);
    EXPECT_TRUE(PrivateFiles::ListFiles(elsewhere, "").empty()) << "a file was made through the link";
    ASSERT_TRUE(PrivateFiles::RemoveFile(m_strRoot + "/queues"));
    ASSERT_EQ(0, Shell({"/bin/mv", elsewhere, m_strRoot + "/queues"}));
    ToolRun created = Tool({"create", "orders"});
    EXPECT_EQ(0, created.exitCode) << created.err;
    EXPECT_EQ(0, Tool({"send", "orders", "--body", "x"}).exitCode);
    EXPECT_EQ(1u, Count("orders"));
    // One that an earlier release left there is no queue and is refused, but delete frees its name.
    ASSERT_TRUE(PrivateFiles::WriteWholeFile(QueueFile("left"), ""));
    EXPECT_EQ(1, Tool({"create", "left"}).exitCode);
    ToolRun deleted = Tool({"delete", "left"});
    EXPECT_EQ(0, deleted.exitCode) << deleted.err;
    EXPECT_EQ(0, Tool({"create", "left"}).exitCode);
}

TEST_F(KeelwayMqFailuresTest, ListNamesEveryQueueItCannotReadAndFails) {
    SendAll("good", {"x"});
    ASSERT_TRUE(PrivateFiles::WriteWholeFile(QueueFile("bad"), "not a queue, longer than a database header......"));
    ASSERT_TRUE(PrivateFiles::WriteWholeFile(QueueFile("empty"), ""));
    // An outgoing queue whose forwarder cannot take its lock: a link planted at the lock file.
    ToolRun far = Tool({"send", "DIRECT=TCP:192.0.2.9\\private$\\far", "--body", "x"});
    ASSERT_EQ(0, far.exitCode) << far.err;
    ASSERT_TRUE(PrivateFiles::WriteWholeFile(m_strRoot + "/brokers.conf", "192.0.2.9 amqp://127.0.0.1:1\n"));
    std::vector<std::string> outgoing = PrivateFiles::ListFiles(m_strRoot + "/outgoing", ".db");
    ASSERT_EQ(1u, outgoing.size());
    const std::string forwardLock = m_strRoot + "/outgoing/" + outgoing[0] + CMqForwarder::kLockSuffix;
    PrivateFiles::RemoveFile(forwardLock);
    ASSERT_EQ(0, Shell({"/bin/ln", "-s", m_strTemp + "/somewhere", forwardLock}));

    ToolRun list = Tool({"list"});
    EXPECT_EQ(1, list.exitCode) << list.err;
    const std::vector<std::string> out = LinesOf(list.out);
    ASSERT_EQ(2u, out.size()) << list.out;
    EXPECT_EQ("local    1\tDIRECT=OS:.\\private$\\good", out[0]);
    EXPECT_NE(std::string::npos, out[1].find("\trefused: " + forwardLock + " is a symbolic link")) << out[1];
    const std::vector<std::string> err = LinesOf(list.err);
    ASSERT_EQ(2u, err.size()) << list.err;
    for (size_t i = 0; i < err.size(); ++i) {
        const std::string queue = i == 0 ? "bad" : "empty";
        EXPECT_EQ("keelway-mq: cannot open DIRECT=OS:.\\private$\\" + queue + " (" + QueueFile(queue) +
                      "): 0xC00E000B queue store not available",
                  err[i]);
    }
    ToolRun json = Tool({"list", "--json"});
    EXPECT_EQ(1, json.exitCode);
    const auto far_line = nlohmann::json::parse(LinesOf(json.out).at(1));
    EXPECT_EQ("refused", far_line["state"]);
    EXPECT_EQ(0u, far_line["last_error"].get<std::string>().rfind(forwardLock + " is a symbolic link", 0));
}

}  // namespace
