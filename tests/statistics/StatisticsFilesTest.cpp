// The statistics a loaded library writes while a host drives it: one instance whose queue stays
// closed and one that works, read back from ZAZLogs/keelway-stats.json at every snapshot seen
// and from keelway.prom, and held against what the queues hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "KeelwayLibraryFixture.h"
#include "keelway/keelway.h"
#include "platform/Environment.h"
#include "support/HostRecords.h"

namespace {

namespace fs = std::filesystem;
using keelway::platform::Environment;
using keelway_test::HostRecords;
using nlohmann::json;

constexpr int kMessages = 4000;  // half to each instance
constexpr int16_t kHealthy = 1;
constexpr int16_t kClosed = 2;

class StatisticsFilesTest : public keelway_test::KeelwayLibraryFixture {
protected:
    void SetUp() override {
        // Read by the start: set before the library starts.
        ASSERT_TRUE(Environment::Set("KEELWAY_STATS_INTERVAL_MS", "2"));
        KeelwayLibraryFixture::SetUp();
        ASSERT_TRUE(Environment::Set("KEELWAY_STATS_PROMETHEUS_DIR", m_temp.Path().string()));
    }
    void TearDown() override {
        KeelwayLibraryFixture::TearDown();
        Environment::Unset("KEELWAY_STATS_INTERVAL_MS");
        Environment::Unset("KEELWAY_STATS_PROMETHEUS_DIR");
    }
    static fs::path StatisticsFile() { return fs::current_path() / "ZAZLogs" / "keelway-stats.json"; }
    // The snapshot now, or null when none is written yet. The file is replaced whole, so any
    // read is one complete snapshot.
    static json ReadSnapshot() {
        std::ifstream in(StatisticsFile());
        if (!in) return json();
        std::stringstream text;
        text << in.rdbuf();
        return json::parse(text.str());
    }
    static const json& InstanceOf(const json& snapshot, int16_t id) {
        for (const json& instance : snapshot["instances"]) {
            if (instance["recovery_id"] == id) return instance;
        }
        static const json none;
        ADD_FAILURE() << "no instance " << id << " in " << snapshot.dump();
        return none;
    }
    // Every instance's messages balance: accepted = delivered + dropped + waiting; the drops
    // name their reasons; nothing more is accepted than was sent.
    void ExpectBalanced(const json& snapshot, int nSentEach) {
        ASSERT_EQ(1, snapshot["version"]);
        for (int16_t id : {kHealthy, kClosed}) {
            const json& c = InstanceOf(snapshot, id);
            const uint64_t accepted = c["accepted"], delivered = c["delivered"], dropped = c["dropped"];
            const uint64_t waiting = c["waiting"]["messages"];
            EXPECT_EQ(accepted, delivered + dropped + waiting) << c.dump();
            EXPECT_LE(accepted, static_cast<uint64_t>(nSentEach)) << c.dump();
            uint64_t byReason = 0;
            for (const auto& reason : c["dropped_by_reason"].items()) byReason += reason.value().get<uint64_t>();
            EXPECT_EQ(dropped, byReason) << c.dump();
            if (id == kHealthy) {
                EXPECT_EQ(0u, dropped) << c.dump();
            }
            if (id == kClosed) {
                EXPECT_EQ(0u, delivered) << c.dump();
                EXPECT_EQ(dropped, c["dropped_by_reason"]["queue closed"].get<uint64_t>()) << c.dump();
            }
        }
    }
};

TEST_F(StatisticsFilesTest, EverySnapshotBalancesAndTheClosedQueueDropsCarryTheirReason) {
    ASSERT_EQ(0, m_api.InitializeKeelwayErrorLoggerThread());
    ASSERT_NO_FATAL_FAILURE(StartWith(
        InitRecord({{kHealthy, KEELWAY_TRANSACTIONAL}, {kClosed, KEELWAY_TRANSACTIONAL}}, 2, 0, "Stats.txt")));
    auto open = HostRecords::State(kHealthy, KEELWAY_STATE_OPEN);
    ASSERT_EQ(0, m_api.SetKeelwayState(&open, sizeof(open)));

    int nSnapshots = 0;
    std::string strLast;
    // Each snapshot not seen before is checked.
    auto check = [&](const json& snapshot, int nSentEach) {
        if (snapshot.is_null() || snapshot.dump() == strLast) return;
        strLast = snapshot.dump();
        ++nSnapshots;
        ExpectBalanced(snapshot, nSentEach);
    };
    // Waits for a snapshot in which each instance has accepted nEach.
    auto awaitAccepted = [&](int nEach) {
        for (json snapshot;; snapshot = ReadSnapshot()) {
            if (!snapshot.is_null() && InstanceOf(snapshot, kHealthy)["accepted"] == nEach &&
                InstanceOf(snapshot, kClosed)["accepted"] == nEach) {
                return check(snapshot, nEach);
            }
            std::this_thread::yield();
        }
    };
    for (int i = 0; i < kMessages; ++i) {
        const int16_t id = i % 2 == 0 ? kHealthy : kClosed;
        auto send = HostRecords::Send(KEELWAY_MSG_SEND_SPECIFIC, "message " + std::to_string(i), std::to_string(id));
        ASSERT_EQ(0, m_api.SendToKeelway(&send, sizeof(send)));
        if (i % 50 == 49) check(ReadSnapshot(), (i + 1) / 2);
        // One snapshot halfway at least, and one with all: two whatever the machine's speed.
        if (i + 1 == kMessages / 2) awaitAccepted(kMessages / 4);
    }
    awaitAccepted(kMessages / 2);
    // A record the validator refuses is no instance's.
    auto refused = HostRecords::Send(KEELWAY_MSG_SEND_SPECIFIC, "refused", "1");
    EXPECT_EQ(-1, m_api.SendToKeelway(&refused, sizeof(refused) - 1));
    auto stop = HostRecords::Stop();
    ASSERT_EQ(0, m_api.StopKeelway(&stop, sizeof(stop)));
    EXPECT_GE(nSnapshots, 2);

    // The last snapshot, taken after the send threads ended, against the queues.
    const json last = ReadSnapshot();
    ASSERT_NO_FATAL_FAILURE(ExpectBalanced(last, kMessages / 2));
    const json& healthy = InstanceOf(last, kHealthy);
    const json& closed = InstanceOf(last, kClosed);
    EXPECT_EQ(Drain(*m_mq, QueueName(kHealthy)).size(), healthy["delivered"].get<size_t>());
    EXPECT_EQ(kMessages / 2, healthy["delivered"]);
    EXPECT_EQ(0, healthy["waiting"]["messages"]);
    EXPECT_EQ("open", healthy["queue_state"]);
    EXPECT_GT(healthy["delivery_latency_seconds"]["count"].get<uint64_t>(), 0u);
    EXPECT_TRUE(Drain(*m_mq, QueueName(kClosed)).empty());
    EXPECT_EQ(kMessages / 2, closed["dropped_by_reason"]["queue closed"]);
    EXPECT_EQ("closed", closed["queue_state"]);
    EXPECT_EQ(1, last["total"]["refused_by_validator"]);
    EXPECT_EQ(kMessages, last["total"]["accepted"]);

    // The Prometheus text says the same, in a form its readers take.
    const fs::path prom = m_temp.Path() / "keelway.prom";
    ASSERT_TRUE(fs::exists(prom));
    const std::string command = std::string("/usr/bin/python3 ") + KEELWAY_CHECK_PROMETHEUS_TEXT + " " +
                                prom.string() +
                                " keelway_messages_accepted_total keelway_messages_delivered_total"
                                " keelway_messages_dropped_total keelway_delivery_latency_seconds";
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    std::ifstream in(prom);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(std::string::npos,
              text.str().find("keelway_messages_dropped_total{recovery_id=\"2\",reason=\"queue closed\"} 2000\n"));
    EXPECT_NE(std::string::npos, text.str().find("keelway_messages_delivered_total{recovery_id=\"1\"} 2000\n"));
}

// Without the interval setting nothing is written.
TEST_F(StatisticsFilesTest, NoStatisticsFileWithoutTheInterval) {
    Environment::Unset("KEELWAY_STATS_INTERVAL_MS");
    ASSERT_NO_FATAL_FAILURE(StartWith(InitRecord({{kHealthy, KEELWAY_TRANSACTIONAL}}, 1, 0, "Off.txt")));
    auto stop = HostRecords::Stop();
    ASSERT_EQ(0, m_api.StopKeelway(&stop, sizeof(stop)));
    EXPECT_FALSE(fs::exists(StatisticsFile()));
    EXPECT_FALSE(fs::exists(m_temp.Path() / "keelway.prom"));
}

}  // namespace
