// Both programs answer the same way: 0 done, 1 failed (one line with what failed and why), 2 a
// usage error (one line), 3 nothing there; --version and --help on standard output with 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mq/CMqQueueManager.h"
#include "platform/ChildProcess.h"
#include "platform/PrivateFiles.h"

namespace {

using keelway::mq::CMqQueueManager;
using keelway::platform::ChildProcess;
using keelway::platform::PrivateFiles;

struct Case {
    const char* program;
    std::vector<std::string> arguments;
    int exitCode;
    std::string expected;  // in standard output for 0, in the error line otherwise
};

class ToolConventionsTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        m_strTemp = PrivateFiles::MakeTemporaryDirectory("keelway-tools-");
        ASSERT_FALSE(m_strTemp.empty());
        CMqQueueManager mq(m_strTemp + "/store");
        ASSERT_EQ(0, mq.CreateQueue(".\\private$\\empty"));
    }
    void TearDown() override { PrivateFiles::RemoveTree(m_strTemp); }

    std::string m_strTemp;
};

TEST_P(ToolConventionsTest, ExitCodeAndOneLineOnTheRightStream) {
    const Case& c = GetParam();
    std::vector<std::string> argv = {c.program};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ChildProcess::Options options;
    options.environment = {{CMqQueueManager::kStoreRootVariable, m_strTemp + "/store"}};
    options.stdoutPath = m_strTemp + "/out";
    options.stderrPath = m_strTemp + "/err";
    const int exitCode = ChildProcess::Run(argv, options);
    std::string out, err;
    PrivateFiles::ReadWholeFile(options.stdoutPath, &out);
    PrivateFiles::ReadWholeFile(options.stderrPath, &err);

    EXPECT_EQ(c.exitCode, exitCode) << out << err;
    if (c.exitCode == 0) {
        EXPECT_NE(std::string::npos, out.find(c.expected)) << out;
        EXPECT_EQ("", err);
        return;
    }
    const std::string tool = std::string(c.program) == KEELWAY_MQ_TOOL ? "keelway-mq: " : "keelway-host: ";
    EXPECT_EQ("", out);
    EXPECT_EQ(0u, err.find(tool)) << err;
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    EXPECT_EQ('\n', err.empty() ? ' ' : err.back()) << err;
    EXPECT_NE(std::string::npos, err.find(c.expected)) << err;
}

const char* const kMq = KEELWAY_MQ_TOOL;
const char* const kHost = KEELWAY_HOST_PROGRAM;

INSTANTIATE_TEST_SUITE_P(
    KeelwayMq, ToolConventionsTest,
    ::testing::Values(
        Case{kMq, {"--version"}, 0, "keelway-mq " KEELWAY_VERSION " (Keelway queue manager " KEELWAY_VERSION ", SQLite 3."},
        Case{kMq, {"--help"}, 0, "Exit codes"},
        Case{kMq, {}, 2, "subcommand is required (keelway-mq --help)"},
        Case{kMq, {"send"}, 2, "queue is required"},
        Case{kMq, {"send", "empty", "--priority", "9"}, 2, "--priority"},
        Case{kMq, {"peek", "empty", "--decode", "zip"}, 2, "--decode"},
        Case{kMq, {"list", "--unknown"}, 2, "--unknown"},
        Case{kMq, {"receive", "empty", "--count", "-5"}, 2, "--count"},
        Case{kMq, {"peek", "empty", "--count", "0"}, 2, "--count"},
        Case{kMq, {"peek", "missing"}, 1, "open missing: 0xC00E0003 queue not found"},
        Case{kMq, {"create", "a/b"}, 1, "0xC00E0014"},
        Case{kMq, {"send", "DIRECT=OS:.\\private$\\..\\x", "--body", "x"}, 1, "0xC00E001E"},
        Case{kMq, {"send", "empty", "--file", "/nonexistent/body"}, 1, "cannot read /nonexistent/body: No such file"},
        Case{kMq, {"receive", "empty"}, 3, "receive empty: no message: 0xC00E001B time-out"},
        Case{kMq, {"--json", "receive", "empty", "--timeout", "20"}, 3, "0xC00E001B"},
        Case{kMq, {"peek", "empty", "--json"}, 3, "peek empty: no message"},
        Case{kMq, {"forward", "--once", "--timeout", "0"}, 0, ""},
        Case{kMq, {"forward", "--timeout", "-1"}, 2, "--timeout: not a number of seconds, 0 or more"}));

INSTANTIATE_TEST_SUITE_P(
    KeelwayHost, ToolConventionsTest,
    ::testing::Values(
        Case{kHost, {"--version"}, 0, "keelway-host " KEELWAY_VERSION " (libkeelway " KEELWAY_VERSION ": "},
        Case{kHost, {"--help"}, 0, "--instance"},
        Case{kHost, {"--send-threads", "9"}, 2, "--send-threads: Value 9 not in range 1 to 5 (keelway-host --help)"},
        Case{kHost, {"--send-threads", "0"}, 2, "--send-threads"},
        Case{kHost, {"--technique", "3"}, 2, "--technique"},
        Case{kHost, {"--messages", "0"}, 2, "--messages"},
        Case{kHost, {"--host-threads", "257"}, 2, "--host-threads"},
        Case{kHost, {"--size", "5162"}, 2, "--size"},
        Case{kHost, {"--entities", "10000"}, 2, "--entities"},
        Case{kHost, {"--log-size", "4294967296"}, 2, "--log-size"},
        Case{kHost, {"--instance", "x"}, 2, "ID:PATH:KIND"},
        Case{kHost, {"--instance", "0:.\\private$\\zero:1"}, 2, "the recovery ID must be 1 to 32767"},
        Case{kHost, {"--closed", "0"}, 2, "--closed 0"},
        Case{kHost, {"--bogus"}, 2, "--bogus"},
        Case{kHost, {"--instance", "1:.\\private$\\only_rec:1", "--mix", "0:0:1"}, 2, "non-transactional route"},
        Case{kHost, {"--library", "/nonexistent/libkeelway.so"}, 1, "cannot load /nonexistent/libkeelway.so"},
        Case{kHost, {"--payload-file", "/nonexistent/payloads"}, 1, "/nonexistent/payloads"},
        Case{kHost, {"--no-create", "--purge", "--instance", "1:DIRECT=OS:.\\private$\\a/b:1"}, 1,
             "0xC00E001E"}));

}  // namespace
