// The keelway-mq tool, run as a separate process against a store in a temporary directory.
#include "MqTestSupport.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <set>
#include <sstream>

#include "platform/ChildProcess.h"
#include "support/ToolRun.h"

namespace mqtest {
namespace {

using keelway::platform::ChildProcess;
using keelway::platform::PrivateFiles;

using testsupport::ToolRun;

class ToolTest : public MqStoreTest {
protected:
    ToolRun Tool(std::vector<std::string> args, const std::string& input = std::string()) {
        args.insert(args.begin(), KEELWAY_MQ_TOOL);
        ChildProcess::Options options;
        options.environment = {{CMqQueueManager::kStoreRootVariable, m_strRoot}};
        options.stdoutPath = m_strTemp + "/tool.out";
        options.stderrPath = m_strTemp + "/tool.err";
        if (!input.empty()) {
            options.stdinPath = m_strTemp + "/tool.in";
            PrivateFiles::WriteWholeFile(options.stdinPath, input);
        }
        ToolRun run;
        run.exitCode = ChildProcess::Run(args, options);
        PrivateFiles::ReadWholeFile(options.stdoutPath, &run.out);
        PrivateFiles::ReadWholeFile(options.stderrPath, &run.err);
        return run;
    }
    std::string WriteFile(const std::string& name, const std::string& bytes) {
        std::string path = m_strTemp + "/" + name;
        EXPECT_TRUE(PrivateFiles::WriteWholeFile(path, bytes));
        return path;
    }
};

std::string Deflate(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    EXPECT_EQ(Z_OK, compress(reinterpret_cast<Bytef*>(out.data()), &size,
                             reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size())));
    out.resize(size);
    return out;
}

TEST_F(ToolTest, HelpNamesTheStoreRootSettingAndItsDefault) {
    ToolRun run = Tool({"--help"});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_NE(std::string::npos, run.out.find("KEELWAY_MQ_ROOT")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("~/.local/share/keelway-mq")) << run.out;
}

TEST_F(ToolTest, SentMessagesComeBackAsJsonWithExactlyTheDocumentedKeys) {
    ASSERT_EQ(0, Tool({"create", "orders"}).exitCode);
    ASSERT_EQ(0, Tool({"send", "orders", "--body", "hello", "--label", "ZAZ_KEELWAY_LIFELINE", "--priority", "5",
                       "--delivery", "recoverable", "--app-specific", "51"})
                     .exitCode);
    ASSERT_EQ(0, Tool({"send", "orders", "--file", WriteFile("body.bin", std::string("\x00\x01\x02", 3))}).exitCode);
    ASSERT_EQ(0, Tool({"send", ".\\private$\\orders"}, "from stdin").exitCode);

    ToolRun peek = Tool({"peek", "orders", "--json"});
    ASSERT_EQ(0, peek.exitCode) << peek.err;
    auto lines = peek.Lines();
    ASSERT_EQ(3u, lines.size()) << peek.out;
    const std::set<std::string> keys = {"label", "app_specific", "priority", "delivery", "arrival", "size", "body"};
    for (const std::string& line : lines) {
        auto object = nlohmann::json::parse(line);
        std::set<std::string> found;
        for (auto it = object.begin(); it != object.end(); ++it) found.insert(it.key());
        EXPECT_EQ(keys, found) << line;
    }
    auto first = nlohmann::json::parse(lines[0]);
    EXPECT_EQ("ZAZ_KEELWAY_LIFELINE", first["label"]);
    EXPECT_EQ(51, first["app_specific"]);
    EXPECT_EQ(5, first["priority"]);
    EXPECT_EQ("recoverable", first["delivery"]);
    EXPECT_EQ(1, first["arrival"]);
    EXPECT_EQ(5, first["size"]);
    EXPECT_EQ("aGVsbG8=", first["body"]);
    auto second = nlohmann::json::parse(lines[1]);
    EXPECT_EQ("express", second["delivery"]);
    EXPECT_EQ(3, second["priority"]);
    EXPECT_EQ("AAEC", second["body"]);
    EXPECT_EQ(3, second["size"]);
    EXPECT_EQ("ZnJvbSBzdGRpbg==", nlohmann::json::parse(lines[2])["body"]);

    ToolRun received = Tool({"receive", "orders", "--json"});
    ASSERT_EQ(0, received.exitCode) << received.err;
    ASSERT_EQ(1u, received.Lines().size());
    EXPECT_EQ(1, nlohmann::json::parse(received.Lines()[0])["arrival"]);
    ToolRun list = Tool({"list"});
    ASSERT_EQ(0, list.exitCode);
    EXPECT_EQ("local    2\tDIRECT=OS:.\\private$\\orders\n", list.out);
    EXPECT_EQ(0, Tool({"purge", "orders"}).exitCode);
    EXPECT_EQ("local    0\tDIRECT=OS:.\\private$\\orders\n", Tool({"list"}).out);
}

TEST_F(ToolTest, DecodePrintsBodiesAsTheCompressionTechniquesMadeThem) {
    ASSERT_EQ(0, Tool({"create", "bodies"}).exitCode);
    ASSERT_EQ(0, Tool({"send", "bodies", "--file", WriteFile("deflated", Deflate("the payload"))}).exitCode);
    ToolRun inflated = Tool({"receive", "bodies", "--decode", "deflate"});
    ASSERT_EQ(0, inflated.exitCode) << inflated.err;
    ASSERT_EQ(2u, inflated.Lines().size());
    EXPECT_EQ("the payload", inflated.Lines()[1]);

    ASSERT_EQ(0, Tool({"send", "bodies", "--body", "dGhlIHBheWxvYWQ="}).exitCode);
    ToolRun json = Tool({"peek", "bodies", "--json", "--decode", "base64"});
    ASSERT_EQ(0, json.exitCode) << json.err;
    auto object = nlohmann::json::parse(json.Lines().at(0));
    EXPECT_EQ("dGhlIHBheWxvYWQ=", object["body"]);
    EXPECT_EQ(16, object["size"]);
    ToolRun text = Tool({"peek", "bodies", "--decode", "base64"});
    EXPECT_EQ("the payload", text.Lines().at(1));
    ToolRun wrong = Tool({"peek", "bodies", "--decode", "deflate"});
    EXPECT_NE(0, wrong.exitCode);
    EXPECT_NE(std::string::npos, wrong.err.find("zlib")) << wrong.err;
}

TEST_F(ToolTest, ListShowsOutgoingQueues) {
    ASSERT_EQ(0, Tool({"send", "DIRECT=TCP:192.0.2.9\\private$\\orders", "--body", "far"}).exitCode);
    const std::string listed = Tool({"list"}).out;
    EXPECT_EQ(0u, listed.find("outgoing 1\tOUTGOING=192.0.2.9\toldest ")) << listed;
    EXPECT_EQ(listed.size() - 12, listed.find("s\tno broker\n")) << "no broker in the map: " << listed;
    ToolRun drained = Tool({"receive", "OUTGOING=192.0.2.9", "--json"});
    ASSERT_EQ(0, drained.exitCode) << drained.err;
    EXPECT_EQ("ZmFy", nlohmann::json::parse(drained.Lines().at(0))["body"]);
}

TEST_F(ToolTest, ReceiveRemovesOnlyWhatItPrinted) {
    ASSERT_EQ(0, Tool({"create", "kept"}).exitCode);
    ASSERT_EQ(0, Tool({"send", "kept", "--body", "not a zlib stream", "--priority", "5"}).exitCode);
    ASSERT_EQ(0, Tool({"send", "kept", "--file", WriteFile("deflated", Deflate("second"))}).exitCode);

    // A body that does not decode stays, and so does everything behind it.
    ToolRun undecodable = Tool({"receive", "kept", "--decode", "deflate", "--count", "2"});
    EXPECT_EQ(1, undecodable.exitCode);
    EXPECT_EQ("", undecodable.out);
    EXPECT_NE(std::string::npos, undecodable.err.find("not a zlib stream")) << undecodable.err;
    // Standard output that cannot be written: nothing is removed either.
    ToolRun unwritable = [&] {
        ChildProcess::Options options;
        options.environment = {{CMqQueueManager::kStoreRootVariable, m_strRoot}};
        options.stdoutPath = "/dev/full";
        options.stderrPath = m_strTemp + "/full.err";
        ToolRun run;
        run.exitCode = ChildProcess::Run({KEELWAY_MQ_TOOL, "receive", "kept", "--json"}, options);
        PrivateFiles::ReadWholeFile(options.stderrPath, &run.err);
        return run;
    }();
    EXPECT_EQ(1, unwritable.exitCode);
    EXPECT_NE(std::string::npos, unwritable.err.find("cannot write standard output")) << unwritable.err;
    EXPECT_EQ("local    2\tDIRECT=OS:.\\private$\\kept\n", Tool({"list"}).out);

    // Printed, then removed, in receive order.
    ToolRun first = Tool({"receive", "kept", "--json"});
    ASSERT_EQ(0, first.exitCode) << first.err;
    EXPECT_EQ(1, nlohmann::json::parse(first.Lines().at(0))["arrival"]);
    ToolRun second = Tool({"receive", "kept", "--decode", "deflate"});
    ASSERT_EQ(0, second.exitCode) << second.err;
    EXPECT_EQ("second", second.Lines().at(1));
    EXPECT_EQ(3, Tool({"receive", "kept"}).exitCode);
}

TEST_F(ToolTest, JsonBeforeOrAfterTheCommandLeavesOnlyJsonOnStandardOutput) {
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "--json first" : "--json last");
        auto json = [&](std::vector<std::string> args) {
            args.insert(before ? args.begin() : args.end(), "--json");
            ToolRun run = Tool(args);
            EXPECT_EQ(0, run.exitCode) << run.err;
            std::vector<nlohmann::json> objects;
            for (const std::string& line : run.Lines()) objects.push_back(nlohmann::json::parse(line));
            return objects;
        };
        EXPECT_EQ(true, json({"create", "js"}).at(0)["created"]);
        EXPECT_EQ(4, json({"send", "js", "--body", "body"}).at(0)["size"]);
        EXPECT_EQ("Ym9keQ==", json({"peek", "js"}).at(0)["body"]);
        EXPECT_EQ(1u, json({"list"}).size());
        EXPECT_EQ("Ym9keQ==", json({"receive", "js"}).at(0)["body"]);
        EXPECT_EQ(0, json({"purge", "js"}).at(0)["purged"]);
        EXPECT_EQ(true, json({"delete", "js"}).at(0)["deleted"]);
    }
}

}  // namespace
}  // namespace mqtest
