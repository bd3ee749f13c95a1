// keelway-host end to end: the program loads the real library, sends, and reads the real store
// back; these tests check its exit code and its summary against the store itself.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "mq/CMqQueueManager.h"
#include "platform/ChildProcess.h"
#include "platform/FileSystem.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessPaths.h"

namespace {

using keelway::mq::CMqQueueManager;
using keelway::mq::MqQueueListing;
using keelway::platform::ChildProcess;
using keelway::platform::FileSystem;
using keelway::platform::PrivateFiles;
using keelway::platform::ProcessPaths;
using nlohmann::json;

// Two transactional instances (the second takes the default route) and a non-transactional one.
const std::vector<std::string> kInstances = {"--instance", "1:.\\private$\\host_rec1:1",
                                             "--instance", "2:.\\private$\\host_rec2:1",
                                             "--instance", "3:.\\private$\\host_rec3:0"};

struct HostRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    json summary;  // null when the program wrote none
};

class KeelwayHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FileSystem::CurrentDirectory(m_strPrevious));
        m_strTemp = PrivateFiles::MakeTemporaryDirectory("keelway-host-test-");
        ASSERT_FALSE(m_strTemp.empty());
        ASSERT_TRUE(ProcessPaths::ChangeCurrentDirectory(m_strTemp));
    }
    void TearDown() override {
        ProcessPaths::ChangeCurrentDirectory(m_strPrevious);
        PrivateFiles::RemoveTree(m_strTemp);
    }

    // Runs keelway-host with relative paths below the temporary directory, which is the test's
    // current directory.
    // launcher: a program that runs keelway-host with the rest of the command line.
    HostRun Host(std::vector<std::string> arguments, const std::vector<std::string>& launcher = {}) {
        std::vector<std::string> argv = {KEELWAY_HOST_PROGRAM, "--workdir", "work", "--store-root", "store",
                                         "--json", "summary.json", "--progress", "none"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.insert(argv.begin(), launcher.begin(), launcher.end());
        PrivateFiles::RemoveFile("summary.json");
        ChildProcess::Options options;
        options.stdoutPath = m_strTemp + "/stdout.txt";
        options.stderrPath = m_strTemp + "/stderr.txt";
        HostRun run;
        run.exitCode = ChildProcess::Run(argv, options);
        PrivateFiles::ReadWholeFile(options.stdoutPath, &run.out);
        PrivateFiles::ReadWholeFile(options.stderrPath, &run.err);
        std::string text;
        if (PrivateFiles::ReadWholeFile("summary.json", &text)) run.summary = json::parse(text);
        return run;
    }

    // Messages in each local queue of the store, as the queue manager counts them.
    std::map<std::string, uint64_t> StoreCounts() {
        CMqQueueManager manager(m_strTemp + "/store");
        std::vector<MqQueueListing> queues;
        EXPECT_EQ(manager.ListQueues(queues), 0);
        std::map<std::string, uint64_t> counts;
        for (const auto& q : queues) counts[q.name] = q.messageCount;
        return counts;
    }

    std::string m_strPrevious;
    std::string m_strTemp;
};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(KeelwayHostTest, SmallRunDeliversEveryMessageAndSummaryMatchesTheStore) {
    struct Case {
        const char* technique;
        bool compressed;
    };
    for (const Case& c : {Case{"0", false}, Case{"2", true}}) {
        SCOPED_TRACE(std::string("technique ") + c.technique);
        // Two runs into the same store: the second must not count the first one's messages.
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            HostRun run = Host(With(kInstances, {"--technique", c.technique, "--send-threads", "2",
                                             "--host-threads", "3", "--messages", "300", "--size", "700",
                                             "--mix", "60:30:10"}));
            ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
            ASSERT_TRUE(run.summary.is_object()) << run.out;
            EXPECT_NE(run.out.find("result: PASSED"), std::string::npos) << run.out;
            const json& s = run.summary;
            EXPECT_TRUE(s["passed"].get<bool>());
            EXPECT_EQ(s["send_calls"], 300);
            EXPECT_EQ(s["total"]["accepted"], 300);
            EXPECT_EQ(s["total"]["delivered"], 300);
            EXPECT_EQ(s["total"]["missing"], 0);
            EXPECT_EQ(s["total"]["refused"], 0);
            EXPECT_EQ(s["total"]["bytes_in"], 300 * 700);
            if (c.compressed) {
                EXPECT_LT(s["total"]["bytes_out"].get<uint64_t>(), 300u * 700u);
            } else {
                EXPECT_EQ(s["total"]["bytes_out"], 300 * 700);
            }
            EXPECT_EQ(s["error_lines"], 0) << s["first_errors"].dump();
            EXPECT_LE(s["latency_ns"]["p50"].get<uint64_t>(), s["latency_ns"]["p99"].get<uint64_t>());
            EXPECT_GT(s["latency_ns"]["p50"].get<uint64_t>(), 0u);

            // Every instance got a part of the mix and has it all; the default route lands on
            // the last transactional instance, so it carries the most.
            ASSERT_EQ(s["instances"].size(), 3u);
            uint64_t sum = 0;
            for (const json& instance : s["instances"]) {
                EXPECT_GT(instance["accepted"].get<uint64_t>(), 0u);
                EXPECT_EQ(instance["delivered"], instance["accepted"]);
                EXPECT_EQ(instance["corrupted"], 0);
                EXPECT_EQ(instance["duplicates"], 0);
                EXPECT_EQ(instance["property_mismatches"], 0);
                EXPECT_EQ(instance["order_violations"], 0);
                sum += instance["accepted"].get<uint64_t>();
            }
            EXPECT_EQ(sum, 300u);
            EXPECT_GT(s["instances"][1]["accepted"].get<uint64_t>(), s["instances"][0]["accepted"].get<uint64_t>());

            // The store holds what the summary says, over both rounds.
            std::map<std::string, uint64_t> counts = StoreCounts();
            for (int i = 0; i < 3; ++i) {
                const std::string name = "host_rec" + std::to_string(i + 1);
                EXPECT_EQ(counts[name], round * s["instances"][i]["delivered"].get<uint64_t>()) << name;
            }
        }
        CMqQueueManager manager(m_strTemp + "/store");
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(manager.PurgeQueue(".\\private$\\host_rec" + std::to_string(i)), 0);
        }
    }
    // The library's error log went to the working directory given.
    EXPECT_FALSE(PrivateFiles::ListFiles(m_strTemp + "/work/ZAZLogs", "").empty());
}

// With --stats the library's own counts ride along and agree with the queues.
TEST_F(KeelwayHostTest, MessagesOfAClosedQueueAreMissingAndTheRunFails) {
    HostRun run = Host(With(kInstances, {"--closed", "2", "--messages", "120", "--host-threads", "2",
                                     "--mix", "50:50:0", "--stats"}));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    ASSERT_TRUE(run.summary.is_object()) << run.out << run.err;
    const json& s = run.summary;
    EXPECT_FALSE(s["passed"].get<bool>());
    // The library accepted every message; those for instance 2 were dropped on its send thread.
    EXPECT_EQ(s["total"]["accepted"], 120);
    EXPECT_EQ(s["total"]["refused"], 0);
    const json& closed = s["instances"][1];
    EXPECT_GT(closed["accepted"].get<uint64_t>(), 0u);
    EXPECT_EQ(closed["delivered"], 0);
    EXPECT_EQ(closed["missing"], closed["accepted"]);
    EXPECT_EQ(s["instances"][0]["missing"], 0);
    EXPECT_EQ(s["instances"][0]["delivered"], s["instances"][0]["accepted"]);
    // Each dropped message leaves its chain in the error log.
    EXPECT_GE(s["error_lines"].get<uint64_t>(), closed["missing"].get<uint64_t>());
    EXPECT_NE(run.out.find("Queue not open."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("result: FAILED"), std::string::npos);
    EXPECT_EQ(StoreCounts()["host_rec2"], 0u);
    // The library counted the same: accepted, delivered, and its drops by reason.
    for (const json& instance : s["instances"]) {
        SCOPED_TRACE(instance.dump());
        EXPECT_EQ(instance["library"]["accepted"], instance["accepted"]);
        EXPECT_EQ(instance["library"]["delivered"], instance["delivered"]);
    }
    EXPECT_EQ(closed["library"]["dropped_by_reason"]["queue closed"], closed["missing"]);
    EXPECT_EQ(closed["library"]["queue_state"], "closed");
    EXPECT_GT(s["instances"][0]["library"]["delivery_latency_seconds"]["p99"].get<double>(), 0.0);
    EXPECT_EQ(s["problems"].size(), 1u) << s["problems"].dump();  // only the missing messages
    EXPECT_NE(run.out.find(" queue closed\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("library statistics:"), std::string::npos) << run.out;
}

TEST_F(KeelwayHostTest, AFailedCallFailsTheRun) {
    // Without the queue, opening it (state 2) fails: the call returns -1 and the run must say so.
    HostRun run = Host({"--no-create", "--instance", "1:.\\private$\\never_created:1", "--messages", "20"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    ASSERT_TRUE(run.summary.is_object()) << run.out << run.err;
    EXPECT_FALSE(run.summary["passed"].get<bool>());
    EXPECT_EQ(run.summary["total"]["missing"], 20);
    bool reported = false;
    for (const json& problem : run.summary["problems"]) {
        reported = reported || problem.get<std::string>().find("SetKeelwayState") != std::string::npos;
    }
    EXPECT_TRUE(reported) << run.summary["problems"].dump();
}

TEST_F(KeelwayHostTest, PayloadFileLinesAreSentInTurn) {
    ASSERT_TRUE(PrivateFiles::WriteWholeFile("payloads.txt", "first order\n\nsecond, longer order\r\nthird\n"));
    HostRun run = Host(With(kInstances, {"--payload-file", "payloads.txt", "--messages", "30", "--technique", "2"}));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const json& s = run.summary;
    EXPECT_EQ(s["total"]["delivered"], 30);
    // Ten of each of the three non-empty lines, without their line ends.
    EXPECT_EQ(s["total"]["bytes_in"], 10 * (11 + 20 + 5));
}

TEST_F(KeelwayHostTest, JsonToStandardOutputIsAloneThere) {
    HostRun run = Host(With(kInstances, {"--messages", "50", "--json", "-", "--progress", "lines"}));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // Standard output is one JSON object and nothing else.
    const json summary = json::parse(run.out);
    EXPECT_TRUE(summary["passed"].get<bool>());
    EXPECT_EQ(summary["total"]["delivered"], 50);
    // The library's own lines and the summary went to standard error.
    EXPECT_NE(run.err.find("error log fle name is"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Drainier thread about to be terminated"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("result: PASSED"), std::string::npos) << run.err;
}

TEST_F(KeelwayHostTest, SummaryHeaderSaysWhatWasAskedInBinaryUnits) {
    HostRun run = Host(With(kInstances, {"--messages", "40", "--size", "2048", "--host-threads", "2",
                                         "--send-threads", "3", "--mix", "50:25:25"}));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("keelway-host: 3 instances, 3 send threads, technique 0, 2 host threads, "
                           "40 messages (payloads of 2048 B), mix 50:25:25\n"), 0u) << run.out;
    // 40 payloads of 2 KiB: 80.0 KiB in all, never "KB".
    EXPECT_NE(run.out.find("80.0 KiB"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("KB"), std::string::npos) << run.out;
}

// The log directory and its files through the loaded library: owner-only whatever the umask, and
// never reached through a link planted where they go.
TEST_F(KeelwayHostTest, LogDirectoryAndFilesAreOwnerOnlyAndNeverFollowALink) {
    const std::vector<std::string> small = With(kInstances, {"--messages", "20", "--closed", "3"});
    // Under umask 0 (the closed queue makes error lines, so the log file has something to say).
    HostRun run = Host(small, {"/bin/sh", "-c", "umask 0 && exec \"$0\" \"$@\""});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;  // the failure drill fails the run
    EXPECT_EQ(PrivateFiles::Permissions("work/ZAZLogs"), 0700);
    const auto logs = PrivateFiles::ListFiles("work/ZAZLogs", ".txt");
    ASSERT_FALSE(logs.empty());
    for (const std::string& name : logs) EXPECT_EQ(PrivateFiles::Permissions("work/ZAZLogs/" + name), 0600) << name;

    // A ZAZLogs that is a link to a directory others may write is refused: no line lands there,
    // and standard error says so.
    ASSERT_TRUE(PrivateFiles::RemoveTree("work/ZAZLogs"));
    ASSERT_TRUE(PrivateFiles::CreateDirectories("elsewhere"));
    ASSERT_EQ(ChildProcess::Run({"/bin/chmod", "0777", m_strTemp + "/elsewhere"}, {}), 0);
    ASSERT_EQ(ChildProcess::Run({"/bin/ln", "-s", m_strTemp + "/elsewhere", "work/ZAZLogs"}, {}), 0);
    run = Host(small);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_TRUE(PrivateFiles::ListFiles("elsewhere", ".txt").empty());
    EXPECT_NE(run.err.find("ZAZLogs refused: it is a symbolic link to a directory that others may write"),
              std::string::npos)
        << run.err;
}

}  // namespace
