#include "BrokerTestSupport.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <sstream>

#include "mq/remote/CMqBrokerMap.h"
#include "mq/CMqProps.h"
#include "mq/CMqText.h"
#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "platform/MonotonicClock.h"
#include "platform/PrivateFiles.h"
#include "platform/Thread.h"
#include "platform/AutoResetEvent.h"

namespace brokertest {

using keelway::platform::ChildProcess;
using keelway::platform::PrivateFiles;
using namespace keelway::mq;

std::string DecodeBase64(const std::string& text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t value = 0;
    int bits = 0;
    for (char c : text) {
        size_t index = kAlphabet.find(c);
        if (index == std::string::npos) continue;
        value = (value << 6) | static_cast<uint32_t>(index);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

namespace {

// Runs a program; its standard output in *out.
int RunProgram(const std::vector<std::string>& argv, std::string* out, const std::string& temp) {
    ChildProcess::Options options;
    options.stdoutPath = temp + "/run.out";
    options.stderrPath = temp + "/run.err";
    int code = ChildProcess::Run(argv, options);
    if (out != nullptr) PrivateFiles::ReadWholeFile(options.stdoutPath, out);
    std::string err;
    PrivateFiles::ReadWholeFile(options.stderrPath, &err);
    if (code != 0) ADD_FAILURE() << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << " exited " << code << ": " << err;
    return code;
}

}  // namespace

std::string SharedBrokerUrl() {
    std::string url;
    keelway::platform::Environment::Get("KEELWAY_TEST_BROKER_URL", &url);
    return url;
}

bool RunningInCi() {
    std::string ci;
    return keelway::platform::Environment::Get("CI", &ci) && ci == "true";
}

OwnBroker::OwnBroker() : m_strDir(PrivateFiles::MakeTemporaryDirectory("keelway-own-broker.")) {}

OwnBroker::~OwnBroker() {
    Script("stop");
    PrivateFiles::RemoveTree(m_strDir + ".out");
}

int OwnBroker::Script(const std::string& command, std::string* out) {
    PrivateFiles::CreateDirectories(m_strDir + ".out");
    return RunProgram({KEELWAY_BROKER_SCRIPT, command, m_strDir}, out, m_strDir + ".out");
}

bool OwnBroker::Start() {
    std::string out;
    if (Script("start", &out) != 0) return false;
    m_strUrl = out.substr(0, out.find('\n'));
    return !m_strUrl.empty();
}

BrokerCluster::BrokerCluster(int nodes)
    : m_nNodes(nodes), m_strDir(PrivateFiles::MakeTemporaryDirectory("keelway-cluster.")) {}

BrokerCluster::~BrokerCluster() {
    Script({"cluster", "stop", std::to_string(m_nNodes), m_strDir});
    PrivateFiles::RemoveTree(m_strDir + ".out");
}

int BrokerCluster::Script(const std::vector<std::string>& args, std::string* out) {
    PrivateFiles::CreateDirectories(m_strDir + ".out");
    std::vector<std::string> argv = {KEELWAY_BROKER_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, out, m_strDir + ".out");
}

bool BrokerCluster::Start() {
    std::string out;
    if (Script({"cluster", "start", std::to_string(m_nNodes), m_strDir}, &out) != 0) return false;
    std::istringstream urls(out.substr(0, out.find('\n')));
    m_urls.clear();
    for (std::string url; urls >> url;) m_urls.push_back(url);
    return static_cast<int>(m_urls.size()) == m_nNodes;
}

bool BrokerCluster::Kill(int node) { return Script({"kill", m_strDir + "/node" + std::to_string(node)}) == 0; }

std::string BrokerCluster::Url(int node) const { return m_urls.at(static_cast<size_t>(node - 1)); }

std::string BrokerCluster::Shown(int node) const {
    MqBroker broker;
    std::string error;
    return CMqBrokerMap::ParseUrl(Url(node), &broker, &error) ? broker.shownUrl : std::string();
}

std::string BrokerCluster::TlsUrl(int node) {
    std::string out;
    Script({"tls-url", m_strDir + "/node" + std::to_string(node)}, &out);
    return out.substr(0, out.find('\n'));
}

ToolRun Tool(const std::string& root, std::vector<std::string> args,
             const std::vector<std::pair<std::string, std::string>>& environment) {
    args.insert(args.begin(), KEELWAY_MQ_TOOL);
    ChildProcess::Options options;
    options.environment = {{CMqQueueManager::kStoreRootVariable, root}};
    for (const auto& variable : environment) options.environment.push_back(variable);
    options.stdoutPath = root + "/../tool.out";
    options.stderrPath = root + "/../tool.err";
    ToolRun run;
    run.exitCode = ChildProcess::Run(args, options);
    PrivateFiles::ReadWholeFile(options.stdoutPath, &run.out);
    PrivateFiles::ReadWholeFile(options.stderrPath, &run.err);
    return run;
}

nlohmann::json ListedOutgoing(const std::string& root, const std::string& machine) {
    ToolRun run = Tool(root, {"--json", "list"});
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.value("outgoing", false) && j.value("machine", std::string()) == machine) return j;
    }
    return nlohmann::json();
}

bool OwnBroker::Halt() { return Script("halt") == 0; }
bool OwnBroker::Kill() { return Script("kill") == 0; }
bool OwnBroker::Freeze() { return Script("freeze") == 0; }
bool OwnBroker::Thaw() { return Script("thaw") == 0; }
bool OwnBroker::Sync() { return Script("sync") == 0; }

bool TakeAll(const std::string& url, const std::string& queue, std::vector<WireMessage>* messages, size_t atLeast) {
    const std::string temp = PrivateFiles::MakeTemporaryDirectory("keelway-consume.");
    std::string out;
    int code = RunProgram({"/usr/bin/python3", KEELWAY_WIRE_CONSUMER, url, queue, "take", std::to_string(atLeast)}, &out, temp);
    PrivateFiles::RemoveTree(temp);
    if (code != 0) return false;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        auto j = nlohmann::json::parse(line);
        WireMessage m;
        m.body = DecodeBase64(j["body"].get<std::string>());
        if (j["message_id"].is_string()) m.messageId = j["message_id"];
        if (j["priority"].is_number()) m.priority = j["priority"];
        if (j["delivery_mode"].is_number()) m.deliveryMode = j["delivery_mode"];
        if (j["timestamp"].is_number()) m.timestamp = j["timestamp"];
        if (j["expiration"].is_string()) m.expiration = j["expiration"];
        m.redelivered = j["redelivered"];
        const auto& h = j["headers"];
        if (h.contains("label") && h["label"].is_string()) m.label = h["label"];
        if (h.contains("app_specific") && h["app_specific"].is_number()) m.appSpecific = h["app_specific"];
        if (h.contains("delivery") && h["delivery"].is_string()) m.delivery = h["delivery"];
        if (h.contains("source") && h["source"].is_string()) m.source = h["source"];
        if (h.contains("destination") && h["destination"].is_string()) m.destination = h["destination"];
        if (h.contains("dead_letter_reason") && h["dead_letter_reason"].is_string()) {
            m.deadLetterReason = h["dead_letter_reason"];
        }
        m.headersJson = h.dump();
        messages->push_back(m);
    }
    return true;
}

namespace {

int RunConsumer(const std::string& url, const std::string& queue, const std::string& mode,
                const std::string& spec = std::string()) {
    const std::string temp = PrivateFiles::MakeTemporaryDirectory("keelway-consume.");
    std::vector<std::string> argv = {"/usr/bin/python3", KEELWAY_WIRE_CONSUMER, url, queue, mode};
    if (!spec.empty()) {
        PrivateFiles::WriteWholeFile(temp + "/spec.json", spec);
        argv.push_back(temp + "/spec.json");
    }
    int code = RunProgram(argv, nullptr, temp);
    PrivateFiles::RemoveTree(temp);
    return code;
}

}  // namespace

bool DeleteQueue(const std::string& url, const std::string& queue) { return RunConsumer(url, queue, "delete") == 0; }

bool DeclareQueue(const std::string& url, const std::string& queue) { return RunConsumer(url, queue, "declare") == 0; }

bool PublishRaw(const std::string& url, const std::string& queue, const std::string& spec) {
    return RunConsumer(url, queue, "publish", spec) == 0;
}

bool WaitFor(const std::function<bool()>& condition, uint32_t timeoutMs) {
    const uint64_t start = keelway::platform::MonotonicClock::Milliseconds();
    keelway::platform::AutoResetEvent never;
    for (;;) {
        if (condition()) return true;
        if (keelway::platform::MonotonicClock::Milliseconds() - start >= timeoutMs) return false;
        never.Wait(10);
    }
}

BrokerStore::BrokerStore(const std::string& brokersConf)
    : m_strTemp(PrivateFiles::MakeTemporaryDirectory("keelway-broker-store.")), m_strRoot(m_strTemp + "/mq") {
    PrivateFiles::CreateDirectories(m_strRoot);
    if (!brokersConf.empty()) WriteMap(brokersConf);
}

BrokerStore::~BrokerStore() { PrivateFiles::RemoveTree(m_strTemp); }

void BrokerStore::WriteMap(const std::string& brokersConf, int mode) {
    const std::string path = m_strRoot + "/" + CMqBrokerMap::kFileName;
    ASSERT_TRUE(PrivateFiles::WriteWholeFile(path, brokersConf));
    ASSERT_EQ(0, ::chmod(path.c_str(), static_cast<mode_t>(mode)));
}

uint64_t BrokerStore::Outgoing(const std::string& machine) {
    CMqQueueManager mq(m_strRoot);
    // A queue the listing could not read this time is not an empty one: it is read again.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::vector<MqQueueListing> queues, unreadable;
        mq.ListQueues(queues, &unreadable);
        bool retry = false;
        for (const MqQueueListing& queue : unreadable) retry = retry || (queue.outgoing && queue.name == machine);
        if (retry) continue;
        for (const MqQueueListing& queue : queues) {
            if (queue.outgoing && queue.name == machine) return queue.messageCount;
        }
        return 0;
    }
    ADD_FAILURE() << "the outgoing queue of " << machine << " could not be read";
    return 0;
}

std::vector<MqStoredMessage> BrokerStore::TakeLocal(const std::string& queue) {
    std::vector<MqStoredMessage> messages;
    sqlite3* db = nullptr;
    const std::string file = "file:" + m_strRoot + "/queues/" + queue + ".db?mode=ro";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return messages;
    }
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT arrival, priority, label, body, time_to_reach_queue, destination FROM messages "
                       "ORDER BY arrival",
                       -1, &s, nullptr);
    while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
        MqStoredMessage m;
        m.arrival = sqlite3_column_int64(s, 0);
        m.priority = static_cast<uint8_t>(sqlite3_column_int(s, 1));
        m.label = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
        m.body.assign(static_cast<const char*>(sqlite3_column_blob(s, 3)), static_cast<size_t>(sqlite3_column_bytes(s, 3)));
        m.timeToReachQueue = sqlite3_column_type(s, 4) == SQLITE_NULL ? -1 : sqlite3_column_int64(s, 4);
        const unsigned char* destination = sqlite3_column_text(s, 5);
        if (destination != nullptr) m.destination = reinterpret_cast<const char*>(destination);
        messages.push_back(m);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return messages;
}

bool AllForwarded(CMqQueueManager& mq, MqQueueHandle queue, BrokerStore& store, const std::string& machine,
                  uint32_t timeoutMs) {
    uint64_t lost = 0;
    const MqResult settled = mq.SettleSends(queue, true, nullptr, &lost);
    EXPECT_EQ(kMqOk, settled) << lost << " given up";
    return MqSucceeded(settled) && WaitFor([&] { return store.Outgoing(machine) == 0; }, timeoutMs);
}

MqQueueHandle OpenSend(CMqQueueManager& mq, const std::string& formatName) {
    MqQueueHandle queue = kMqNullHandle;
    EXPECT_EQ(kMqOk, mq.MQOpenQueue(CMqText::ToUtf16(formatName).c_str(), MQ_SEND_ACCESS, MQ_DENY_NONE, &queue));
    return queue;
}

void ExpectNoneLost(const std::vector<WireMessage>& messages, int sent, size_t maxDuplicates) {
    std::map<std::string, std::string> idOfBody;
    size_t duplicates = 0;
    for (const WireMessage& m : messages) {
        auto found = idOfBody.emplace(m.body, m.messageId);
        if (!found.second) {
            ++duplicates;
            EXPECT_EQ(found.first->second, m.messageId) << m.body;
        }
    }
    int lost = 0;
    for (int i = 0; i < sent; ++i) lost += idOfBody.count("m" + std::to_string(i)) == 0 ? 1 : 0;
    EXPECT_EQ(0, lost) << "messages lost";
    EXPECT_EQ(static_cast<size_t>(sent), idOfBody.size());
    EXPECT_LE(duplicates, maxDuplicates);
}

MqResult Send(CMqQueueManager& mq, MqQueueHandle queue, const std::string& body, uint32_t timeToReachQueue,
              uint32_t timeToBeReceived, uint8_t priority) {
    std::u16string label = CMqText::ToUtf16("L:" + body.substr(0, 10));
    std::vector<MqPropId> ids = {PROPID_M_BODY, PROPID_M_LABEL, PROPID_M_PRIORITY, PROPID_M_APPSPECIFIC};
    std::vector<MqPropVariant> values(4);
    values[0].vt = VT_VECTOR | VT_UI1;
    values[0].caub.count = static_cast<uint32_t>(body.size());
    values[0].caub.data = reinterpret_cast<uint8_t*>(const_cast<char*>(body.data()));
    values[1].vt = VT_LPWSTR;
    values[1].pwszVal = label.data();
    values[2].vt = VT_UI1;
    values[2].bVal = priority;
    values[3].vt = VT_UI4;
    values[3].ulVal = 77;
    for (auto [id, value] : {std::pair<MqPropId, uint32_t>{PROPID_M_TIME_TO_REACH_QUEUE, timeToReachQueue},
                             {PROPID_M_TIME_TO_BE_RECEIVED, timeToBeReceived}}) {
        if (value == 0) continue;
        MqPropVariant v{};
        v.vt = VT_UI4;
        v.ulVal = value;
        ids.push_back(id);
        values.push_back(v);
    }
    MqMessageProps props{static_cast<uint32_t>(ids.size()), ids.data(), values.data(), nullptr};
    return mq.MQSendMessage(queue, &props, nullptr);
}

}  // namespace brokertest
