// The broker map: clusters on one line, amqps:// with its files, and the lines it refuses with
// the reason a reader can act on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mq/remote/CMqBrokerMap.h"
#include "platform/PrivateFiles.h"

namespace {

using keelway::mq::CMqBrokerMap;
using keelway::mq::MqBroker;
using keelway::platform::PrivateFiles;

// Writes broker map text to a real file, loads it through CMqBrokerMap, and checks either the
// parsed nodes or the wording of the refusal. Each test gets its own temporary directory, made in
// SetUp and removed with its contents in TearDown. Load and KeyFile both write there under fixed
// names, so a later call in the same test replaces the earlier file.
class BrokerMapTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = PrivateFiles::MakeTemporaryDirectory("keelway-map-test."); }
    void TearDown() override { PrivateFiles::RemoveTree(m_dir); }
    // Loads text as the map; the error when refused.
    bool Load(const std::string& text, std::string* error, CMqBrokerMap* map) {
        const std::string path = m_dir + "/brokers.conf";
        // EXPECT rather than ASSERT: gtest's fatal assertions return without a value, which a
        // function returning bool cannot do.
        EXPECT_TRUE(PrivateFiles::WriteWholeFile(path, text));
        ::chmod(path.c_str(), 0600);
        return map->Load(path, error);
    }
    std::string KeyFile(int mode) {
        const std::string path = m_dir + "/client.key";
        EXPECT_TRUE(PrivateFiles::WriteWholeFile(path, "key"));
        ::chmod(path.c_str(), static_cast<mode_t>(mode));
        return path;
    }
    std::string m_dir;
};

TEST_F(BrokerMapTest, ALineListsTheNodesOfAClusterInTheirOrder) {
    CMqBrokerMap map;
    std::string error;
    ASSERT_TRUE(Load("10.0.0.5 amqp://u:p@127.0.0.1:5672 amqp://u:p@localhost:5673/%2F amqps://u:p@localhost?cacertfile=/ca%20x.pem\n",
                     &error, &map))
        << error;
    const MqBroker* broker = map.Find("10.0.0.5");
    ASSERT_NE(nullptr, broker);
    // Fatal, because the checks below index nodes 0 to 2.
    ASSERT_EQ(3u, broker->nodes.size());
    EXPECT_EQ("127.0.0.1", broker->nodes[0].host);
    EXPECT_EQ(5673, broker->nodes[1].port);
    EXPECT_EQ("/", broker->nodes[1].vhost);
    EXPECT_FALSE(broker->nodes[1].tls);
    EXPECT_TRUE(broker->nodes[2].tls);
    EXPECT_EQ(5671, broker->nodes[2].port) << "amqps' own port";
    EXPECT_EQ("/ca x.pem", broker->nodes[2].caCertFile);
    // The shown form drops the password (u:p becomes u) but keeps the escapes as written and adds
    // no default port, unlike the parsed fields above.
    EXPECT_EQ("amqp://u@127.0.0.1:5672 amqp://u@localhost:5673/%2F amqps://u@localhost?cacertfile=/ca%20x.pem", broker->shownUrl);
}

TEST_F(BrokerMapTest, AClientKeyIsAcceptedOnlyWhenOnlyItsOwnerMayReadIt) {
    CMqBrokerMap map;
    std::string error;
    const std::string url = "amqps://127.0.0.1?certfile=/c.pem&keyfile=";
    // KeyFile runs while the map text is being built, so the key exists with its mode before Load
    // reads the line naming it.
    ASSERT_TRUE(Load("m " + url + KeyFile(0600) + "\n", &error, &map)) << error;
    EXPECT_EQ(m_dir + "/client.key", map.Find("m")->nodes[0].keyFile);
    // Loads into the same map on purpose: "m" was found after the first load, so the null result
    // below shows that a refusal also drops earlier entries.
    EXPECT_FALSE(Load("m " + url + KeyFile(0640) + "\n", &error, &map));
    EXPECT_NE(std::string::npos, error.find("client.key may be read by group or others (mode 0640)")) << error;
    EXPECT_EQ(nullptr, map.Find("m")) << "a refused map serves nothing";
}

TEST_F(BrokerMapTest, RefusedLinesSayWhyAndWhere) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"a amqp://127.0.0.1\nb amqp://localhost\nA amqp://localhost\n", "lines 1 and 3 both name the machine A"},
        {"* amqp://127.0.0.1\n\n* amqp://localhost\n", "lines 1 and 3 both name the machine *"},
        {"a amqp://127.0.0.1:5672/?queue-type=quorum\n", "line 1: the URL names the empty vhost"},
        {"a amqp://127.0.0.1:5672/\n", "or as %2F (amqp://host:5672/%2F)"},
        {"a amqp://127.0.0.1?cacertfile=/ca.pem\n", "line 1: \"cacertfile\" needs an amqps:// URL"},
        {"a amqps://127.0.0.1?certfile=/c.pem\n", "needs both \"certfile\" and \"keyfile\""},
        {"a amqp://127.0.0.1?queue-type=quorum amqp://localhost\n", "differ in \"queue-type\""},
        {"a http://127.0.0.1\n", "line 1: not an amqp:// or amqps:// URL"},
        {"# only a comment\na\n", "line 2: expected"},
        {"a amqp://127.0.0.1?verify=none\n", "unknown URL parameter \"verify=none\""},
    };
    for (const auto& c : cases) {
        // A fresh map and error for each case, so no message left by an earlier refusal can
        // satisfy a later one.
        CMqBrokerMap map;
        std::string error;
        EXPECT_FALSE(Load(c.text, &error, &map)) << c.text;
        EXPECT_NE(std::string::npos, error.find(c.expected)) << c.text << " gave: " << error;
        EXPECT_NE(std::string::npos, error.find(m_dir + "/brokers.conf")) << error;
    }
}

}  // namespace
