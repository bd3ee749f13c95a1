// keelway-mq: create, delete, list, send to, peek at, receive from and purge queues of the
// Keelway queue manager.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "CForwardCounters.h"
#include "CForwardMetrics.h"
#include "CMqBodyCodec.h"
#include "CQueueFigures.h"
#include "CTopView.h"
#include "mq/remote/CMqBrokerMap.h"
#include "mq/remote/CMqForwarder.h"
#include "mq/CMqName.h"
#include "mq/CMqQueueManager.h"
#include "mq/store/CMqQueueStore.h"
#include "mq/CMqText.h"
#include "platform/Clock.h"
#include "platform/MonotonicClock.h"
#include "platform/PrivateFiles.h"
#include "platform/StandardStreams.h"
#include "platform/SystemError.h"
#include "platform/TerminationSignals.h"
#include "tools/common/CToolConventions.h"

using namespace keelway::mq;
using keelway::mqtool::CForwardCounters;
using keelway::mqtool::CForwardMetrics;
using keelway::mqtool::CMqBodyCodec;
using keelway::mqtool::CTopView;
using keelway::mqtool::QueueFigures;
using keelway::platform::StandardStreams;
using keelway::platform::SystemError;
using keelway::tools::CToolConventions;

namespace {

struct Options {
    bool json = false;
    std::string decode = "none";
    std::string queue;
    // send
    std::string body;
    std::string file;
    std::string label;
    int priority = 3;
    std::string delivery = "express";
    uint32_t appSpecific = 0;
    // peek / receive
    int count = -1;
    uint32_t timeoutMs = 0;
    // forward
    bool once = false;
    double timeoutSeconds = -1;
    std::string metrics;  // ADDRESS:PORT to serve /metrics on; empty: none
    // stats / top
    bool prometheus = false;
    std::vector<std::string> queues;
    std::string statisticsFile;
};

constexpr const char* kTool = "keelway-mq";

// A failed operation: exit 1 with one line; the queue manager's result code and text when there is one.
class ToolError {
public:
    ToolError(std::string what, MqResult result) : m_what(std::move(what) + ": " + CMqQueueManager::ResultText(result)) {}
    explicit ToolError(std::string what) : m_what(std::move(what)) {}
    // detail: why the queue manager refused, when it says (a store directory it will not use).
    std::string Line(const std::string& detail = std::string()) const {
        return CToolConventions::ErrorLine(kTool, detail.empty() ? m_what : m_what + ": " + detail);
    }

private:
    std::string m_what;
};

// Nothing there (an empty queue, a time-out): exit 3 with one line.
class NothingThere {
public:
    explicit NothingThere(std::string what) : m_what(std::move(what)) {}
    std::string Line() const { return CToolConventions::ErrorLine(kTool, m_what); }

private:
    std::string m_what;
};

std::string JsonLine(const nlohmann::ordered_json& object) {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Standard output, or a failure: a message is taken from its queue only after it was written.
void Write(const std::string& bytes) {
    if (!StandardStreams::WriteOut(bytes)) {
        throw ToolError("cannot write standard output: " + SystemError::Describe(SystemError::LastErrorNumber()));
    }
}

void Check(MqResult result, const std::string& what) {
    if (MqFailed(result)) throw ToolError(what, result);
}

// A bare name means a local private queue.
std::string QueueName(const std::string& given) {
    if (given.find('\\') != std::string::npos || given.find('=') != std::string::npos) return given;
    return ".\\private$\\" + given;
}

struct Received {
    std::string body;
    std::string label;
    uint32_t appSpecific = 0;
    uint32_t priority = 0;
    uint32_t delivery = 0;
    uint32_t arrival = 0;
};

// One peek at the cursor; false on time-out.
bool ReceiveOne(CMqQueueManager& mq, MqQueueHandle queue, uint32_t action, MqCursorHandle cursor, uint32_t timeoutMs,
                Received* out) {
    static std::vector<uint8_t> body(kMqMaxBodyBytes);
    std::vector<MqWChar> label(kMqMaxLabelChars + 1);
    std::vector<uint8_t> id(kMqMessageIdBytes);
    MqPropId ids[] = {PROPID_M_BODY_SIZE, PROPID_M_BODY,      PROPID_M_LABEL_LEN, PROPID_M_LABEL,
                      PROPID_M_APPSPECIFIC, PROPID_M_PRIORITY, PROPID_M_DELIVERY,  PROPID_M_MSGID};
    MqPropVariant values[8] = {};
    values[0].vt = VT_UI4;
    values[1].vt = VT_VECTOR | VT_UI1;
    values[1].caub.count = static_cast<uint32_t>(body.size());
    values[1].caub.data = body.data();
    values[2].vt = VT_UI4;
    values[2].ulVal = static_cast<uint32_t>(label.size());
    values[3].vt = VT_LPWSTR;
    values[3].pwszVal = label.data();
    values[4].vt = VT_UI4;
    values[5].vt = VT_UI1;
    values[6].vt = VT_UI1;
    values[7].vt = VT_VECTOR | VT_UI1;
    values[7].caub.count = kMqMessageIdBytes;
    values[7].caub.data = id.data();
    MqMessageProps props{8, ids, values, nullptr};
    MqResult result = mq.MQReceiveMessage(queue, timeoutMs, action, &props, nullptr, nullptr, cursor, nullptr);
    if (result == kMqErrorIoTimeout) return false;
    Check(result, "peek");
    out->body.assign(reinterpret_cast<const char*>(body.data()), values[0].ulVal);
    out->label = CMqText::ToUtf8(label.data(), values[2].ulVal > 0 ? values[2].ulVal - 1 : 0);
    out->appSpecific = values[4].ulVal;
    out->priority = values[5].bVal;
    out->delivery = values[6].bVal;
    out->arrival = static_cast<uint32_t>(id[16]) | static_cast<uint32_t>(id[17]) << 8 |
                   static_cast<uint32_t>(id[18]) << 16 | static_cast<uint32_t>(id[19]) << 24;
    return true;
}

std::string Decoded(const std::string& body, const std::string& decode) {
    std::string out;
    if (decode == "deflate") {
        if (!CMqBodyCodec::Inflate(body, &out)) throw ToolError("body is not a zlib stream (--decode deflate)");
        return out;
    }
    if (decode == "base64") {
        if (!CMqBodyCodec::DecodeBase64(body, &out)) throw ToolError("body is not Base64 text (--decode base64)");
        return out;
    }
    return body;
}

void Print(const Received& message, const Options& options) {
    const std::string body = Decoded(message.body, options.decode);
    const char* delivery = message.delivery == MQMSG_DELIVERY_RECOVERABLE ? "recoverable" : "express";
    if (options.json) {
        nlohmann::ordered_json line = {
            {"label", message.label},       {"app_specific", message.appSpecific},
            {"priority", message.priority}, {"delivery", delivery},
            {"arrival", message.arrival},   {"size", message.body.size()},
            {"body", CMqBodyCodec::EncodeBase64(body)},
        };
        Write(JsonLine(line));
        return;
    }
    std::ostringstream header;
    header << "arrival " << message.arrival << ", priority " << message.priority << ", " << delivery
           << ", app_specific " << message.appSpecific << ", size " << message.body.size() << ", label \""
           << message.label << "\"\n";
    Write(header.str() + body + "\n");
}

MqQueueHandle OpenNamed(CMqQueueManager& mq, const std::string& queue, uint32_t access) {
    MqQueueHandle handle = kMqNullHandle;
    Check(mq.OpenQueueByName(QueueName(queue), access, &handle), "open " + queue);
    return handle;
}

// Takes the next message of a local queue in the transaction that removes it and prints it
// there: a message that cannot be decoded or printed stays (the removal is rolled back), and of
// competing receivers each prints a different message. false when no message came within the
// time-out.
bool ReceiveLocal(CMqQueueManager& mq, MqQueueHandle queue, const Options& options) {
    int64_t printed = -1;  // the arrival printed; the take runs once more when its removal is tried again
    std::unique_ptr<ToolError> failed;
    MqResult result = mq.ReceiveWith(queue, options.timeoutMs, [&](const MqStoredMessage& stored) {
        if (stored.arrival == printed) return kMqOk;
        Received message;
        message.body = stored.body;
        message.label = stored.label;
        message.appSpecific = stored.appSpecific;
        message.priority = stored.priority;
        message.delivery = stored.delivery;
        message.arrival = static_cast<uint32_t>(stored.arrival);  // as the message id carries it
        try {
            Print(message, options);
        } catch (const ToolError& error) {
            failed = std::make_unique<ToolError>(error);
            return kMqErrorOperationCancelled;
        }
        printed = stored.arrival;
        return kMqOk;
    });
    if (failed) throw *failed;
    if (result == kMqErrorIoTimeout) return false;
    Check(result, printed < 0 ? "receive from " + options.queue
                              : "receive from " + options.queue + " (arrival " + std::to_string(printed) +
                                    " printed, not removed)");
    return true;
}

// Peeks at the next message in receive order and prints it; a queue of another machine is
// received from instead. false when no message came within the time-out.
bool TakeOne(CMqQueueManager& mq, MqQueueHandle queue, bool remove, MqCursorHandle cursor, bool first,
             const Options& options) {
    Received message;
    MqQueueAddress address;
    if (remove && MqSucceeded(CMqName::ParseAny(QueueName(options.queue), &address)) && !address.local) {
        // A queue of another machine is read through its broker, which cannot peek: the
        // message is taken (and acknowledged to the broker) as it is handed over, then printed.
        if (!ReceiveOne(mq, queue, MQ_ACTION_RECEIVE, kMqNullHandle, options.timeoutMs, &message)) return false;
        Print(message, options);
        return true;
    }
    if (remove) return ReceiveLocal(mq, queue, options);
    if (!ReceiveOne(mq, queue, first ? MQ_ACTION_PEEK_CURRENT : MQ_ACTION_PEEK_NEXT, cursor, options.timeoutMs,
                    &message)) {
        return false;
    }
    Print(message, options);
    return true;
}

// What list and forward show of one outgoing queue.
struct OutgoingView {
    std::string machine;
    uint64_t messages = 0;
    int64_t oldestAgeS = -1;  // -1: empty
    std::string broker;       // shown URLs; empty: no broker
    std::string node;         // the node its forwarder used last
    std::string state;
    std::string lastError;
    int64_t lastProgress = -1;  // seconds since 1970 of the forwarder's last confirm; -1: none
};

// live: whether a forwarder runs now decides (list); else the state its forwarder last saw
// (forward, after stopping its own). mapError: why the map was refused, empty when it was not.
OutgoingView ViewOf(const MqQueueListing& queue, const CMqBrokerMap& map, const std::string& mapError, bool live) {
    OutgoingView view;
    view.machine = queue.name;
    view.messages = queue.messageCount;
    if (queue.oldestSentTime >= 0) {
        view.oldestAgeS = std::max<int64_t>(0, keelway::platform::Clock::SecondsSince1970() - queue.oldestSentTime);
    }
    MqForwardState state;
    const bool known = CMqForwarder::ReadState(queue.file, &state);
    if (known) view.lastProgress = state.lastProgress;
    const MqBroker* broker = map.Find(queue.name);
    if (!mapError.empty()) {
        view.state = "refused";
        view.lastError = mapError;
        return view;
    }
    if (broker == nullptr) {
        view.state = "no broker";
        return view;
    }
    view.broker = broker->shownUrl;
    std::string why;
    const int running = CMqForwarder::Running(queue.file, &why);
    if (running < 0) {
        view.state = "refused";
        view.lastError = why;
    } else if (live && running == 0) {
        view.state = "stopped";
    } else {
        view.state = known && state.state != "no broker" ? state.state : "idle";
        view.node = state.node;
        if (view.state == "retrying" || view.state == "refused") view.lastError = state.lastError;
    }
    return view;
}

std::string ViewText(const OutgoingView& view) {
    std::string text = "oldest " + (view.oldestAgeS < 0 ? std::string("-") : std::to_string(view.oldestAgeS) + "s") +
                       "\t" + (view.broker.empty() ? std::string() : view.broker + "\t") + view.state;
    if (!view.lastError.empty()) text += ": " + view.lastError;
    if (view.lastProgress >= 0) {
        const int64_t age = std::max<int64_t>(0, keelway::platform::Clock::SecondsSince1970() - view.lastProgress);
        text += "\tlast progress " + std::to_string(age) + "s ago";
    }
    return text;
}

std::vector<MqQueueListing> OutgoingQueues(CMqQueueManager& mq) {
    std::vector<MqQueueListing> all, outgoing;
    Check(mq.ListQueues(all), "list");
    for (const MqQueueListing& queue : all) {
        if (queue.outgoing) outgoing.push_back(queue);
    }
    return outgoing;
}

// The figures of the queues named (all when none is), for stats and top. A queue is named by its
// name, its path name, its format name or OUTGOING=<machine>.
std::vector<QueueFigures> GatherFigures(CMqQueueManager& mq, const std::vector<std::string>& names) {
    std::vector<MqQueueListing> queues;
    Check(mq.ListQueues(queues), "list");
    CMqBrokerMap map;
    std::string mapError;
    map.Load(CMqBrokerMap::PathFor(mq.StoreRoot()), &mapError);  // without one: "no broker"
    auto named = [&](const MqQueueListing& queue, const std::string& name) {
        const std::string last = name.substr(name.rfind('\\') + 1);
        return name == queue.formatName || (!queue.outgoing && CMqText::FoldCase(last) == CMqText::FoldCase(queue.name));
    };
    std::vector<QueueFigures> figures;
    std::vector<bool> found(names.size(), false);
    for (const MqQueueListing& queue : queues) {
        bool wanted = names.empty();
        for (size_t i = 0; i < names.size(); ++i) {
            if (named(queue, names[i])) wanted = found[i] = true;
        }
        if (!wanted) continue;
        QueueFigures f;
        f.queue = queue.formatName;
        f.outgoing = queue.outgoing;
        if (!f.Read(queue.file)) throw ToolError("cannot read the queue " + queue.formatName);
        if (queue.outgoing) {
            const OutgoingView view = ViewOf(queue, map, mapError, true);
            f.state = view.state;
            f.broker = view.broker;
            f.lastError = view.lastError;
            f.confirmedPerSecond = CForwardCounters::ReadConfirmedPerSecond(queue.file);
        }
        figures.push_back(std::move(f));
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (!found[i]) throw ToolError("stats " + names[i], kMqErrorQueueNotFound);
    }
    return figures;
}

// Exit code of forward when messages remain in outgoing queues.
constexpr int kExitMessagesRemain = 3;

// Forwards every outgoing queue that has a broker: until SIGINT or SIGTERM, or with --once until
// they are empty (or --timeout). 0 when nothing is left, kExitMessagesRemain when messages remain,
// each such queue named on standard error with its state.
int Forward(CMqQueueManager& mq, const Options& options) {
    using keelway::platform::MonotonicClock;
    using keelway::platform::TerminationSignals;
    CMqBrokerMap map;
    std::string error;
    if (!map.Load(CMqBrokerMap::PathFor(mq.StoreRoot()), &error)) throw ToolError(error);
    TerminationSignals::Block();  // before the forwarders' threads start, so they inherit it
    std::unique_ptr<CForwardMetrics> metrics;
    if (!options.metrics.empty()) {
        try {
            metrics = std::make_unique<CForwardMetrics>(options.metrics);
        } catch (const std::exception& e) {
            throw ToolError("cannot serve metrics on " + CForwardMetrics::BindAddress(options.metrics) + ": " + e.what());
        }
        const std::string bound = CForwardMetrics::BindAddress(options.metrics);
        StandardStreams::WriteErr(std::string(kTool) + ": metrics on http://" + bound.substr(0, bound.rfind(':')) +
                                  ":" + std::to_string(metrics->Port()) + "/metrics\n");
    }
    // Counters first: they outlive the forwarders that count into them.
    std::map<std::string, std::unique_ptr<CForwardCounters>> counters;
    std::map<std::string, std::unique_ptr<CMqForwarder>> forwarders;
    uint64_t ratesAtMs = MonotonicClock::Milliseconds();
    auto startNew = [&]() {
        const bool rates = MonotonicClock::Milliseconds() - ratesAtMs >= 1000;
        if (rates) ratesAtMs = MonotonicClock::Milliseconds();
        for (const MqQueueListing& queue : OutgoingQueues(mq)) {
            if (forwarders.count(queue.name) != 0) {
                if (metrics) metrics->SetDepth(queue.name, queue.messageCount);
                if (rates) counters[queue.name]->WriteRateFile(queue.file);
                continue;
            }
            if (map.Find(queue.name) == nullptr) continue;
            auto& counted = counters[queue.name];
            counted = std::make_unique<CForwardCounters>();
            auto forwarder = std::make_unique<CMqForwarder>(mq, queue.name);
            forwarder->SetObserver(counted.get());
            if (metrics) {
                metrics->Track(queue.name, counted.get());
                metrics->SetDepth(queue.name, queue.messageCount);
            }
            if (!forwarder->Start()) throw ToolError("cannot start a forwarder for OUTGOING=" + queue.name);
            forwarders[queue.name] = std::move(forwarder);
        }
    };
    const bool limited = options.timeoutSeconds >= 0;
    const uint64_t deadline = MonotonicClock::Milliseconds() + static_cast<uint64_t>(options.timeoutSeconds * 1000);
    bool signalled = false;
    for (;;) {
        startNew();
        if (options.once) {
            bool pending = false;
            for (auto& entry : forwarders) {
                std::shared_ptr<CMqQueueStore> store;
                std::vector<MqStoredMessage> first;
                if (MqFailed(mq.OpenOutgoing(entry.first, &store)) ||
                    MqFailed(store->ReadInArrivalOrder(0, 1, &first)) || !first.empty()) {
                    pending = true;
                }
            }
            if (!pending) break;
        }
        if (limited && MonotonicClock::Milliseconds() >= deadline) break;
        // New outgoing queues are picked up every second.
        if (TerminationSignals::Wait(options.once ? 20 : 1000) != 0) {
            signalled = true;
            break;
        }
    }
    // Nothing more is published; the confirms of what is in flight are still waited for.
    for (auto& entry : forwarders) entry.second->RequestStop(CMqForwarder::kConfirmReserveMs);
    for (auto& entry : forwarders) entry.second->Join();
    forwarders.clear();
    metrics.reset();  // no scrape reads the counters any more
    if (signalled && !options.once) return CToolConventions::kExitOk;
    int code = CToolConventions::kExitOk;
    // The map as the forwarders last read it: one refused meanwhile is a failure.
    CMqBrokerMap last;
    std::string lastError;
    last.Load(CMqBrokerMap::PathFor(mq.StoreRoot()), &lastError);
    for (const MqQueueListing& queue : OutgoingQueues(mq)) {
        OutgoingView view = ViewOf(queue, last, lastError, false);
        if (view.messages == 0) continue;
        StandardStreams::WriteErr(CToolConventions::ErrorLine(
            kTool, std::to_string(view.messages) + " messages remain in OUTGOING=" + view.machine + ": " + ViewText(view)));
        if (code == CToolConventions::kExitOk) code = kExitMessagesRemain;
        if (view.state == "refused") code = CToolConventions::kExitFailure;
    }
    return code;
}

int Run(const std::string& command, const Options& options, CMqQueueManager& mq) {
    if (command == "create") {
        bool created = false;
        Check(mq.CreateQueue(QueueName(options.queue), &created), "create " + options.queue);
        Write(options.json ? JsonLine({{"queue", options.queue}, {"created", created}})
                           : std::string(created ? "created " : "exists ") + options.queue + "\n");
    } else if (command == "delete") {
        Check(mq.DeleteQueue(QueueName(options.queue)), "delete " + options.queue);
        if (options.json) Write(JsonLine({{"queue", options.queue}, {"deleted", true}}));
    } else if (command == "purge") {
        uint64_t removed = 0;
        Check(mq.PurgeQueue(QueueName(options.queue), &removed), "purge " + options.queue);
        Write(options.json ? JsonLine({{"queue", options.queue}, {"purged", removed}})
                           : "purged " + std::to_string(removed) + "\n");
    } else if (command == "list") {
        std::vector<MqQueueListing> queues, unreadable;
        Check(mq.ListQueues(queues, &unreadable), "list");
        CMqBrokerMap map;
        std::string mapError;
        if (!map.Load(CMqBrokerMap::PathFor(mq.StoreRoot()), &mapError)) {
            // Listed all the same: every outgoing queue then shows "refused" with the reason.
            StandardStreams::WriteErr(CToolConventions::ErrorLine(kTool, mapError));
        }
        for (const MqQueueListing& queue : queues) {
            OutgoingView view;
            if (queue.outgoing) view = ViewOf(queue, map, mapError, true);
            if (options.json) {
                nlohmann::ordered_json line = {{"queue", queue.formatName}, {"outgoing", queue.outgoing},
                                               {"messages", queue.messageCount}};
                if (queue.outgoing) {
                    auto textOrNull = [](const std::string& text) {
                        return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
                    };
                    line["machine"] = view.machine;
                    line["oldest_age_s"] = view.oldestAgeS < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(view.oldestAgeS);
                    line["broker"] = textOrNull(view.broker);
                    line["node"] = textOrNull(view.node);
                    line["state"] = view.state;
                    line["last_error"] = textOrNull(view.lastError);
                    line["last_progress"] =
                        view.lastProgress < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(view.lastProgress);
                }
                Write(JsonLine(line));
            } else {
                Write(std::string(queue.outgoing ? "outgoing " : "local    ") + std::to_string(queue.messageCount) +
                      "\t" + queue.formatName + (queue.outgoing ? "\t" + ViewText(view) : std::string()) + "\n");
            }
        }
        // The queues that could be read are listed; each other one gets a line, and the list fails.
        for (const MqQueueListing& queue : unreadable) {
            StandardStreams::WriteErr(ToolError("cannot open " + queue.formatName + " (" + queue.file + ")",
                                                queue.result).Line());
        }
        if (!unreadable.empty()) return CToolConventions::kExitFailure;
    } else if (command == "forward") {
        return Forward(mq, options);
    } else if (command == "stats") {
        const std::vector<QueueFigures> figures = GatherFigures(mq, options.queues);
        if (options.prometheus) {
            Write(QueueFigures::Prometheus(figures));
        } else {
            for (const QueueFigures& f : figures) Write(options.json ? f.Json() : f.Text());
        }
    } else if (command == "top") {
        CTopView view([&]() { return GatherFigures(mq, options.queues); }, options.statisticsFile);
        return view.Run();
    } else if (command == "send") {
        std::string body = options.body;
        if (!options.file.empty()) {
            if (!keelway::platform::PrivateFiles::ReadWholeFile(options.file, &body)) {
                throw ToolError("cannot read " + options.file + ": " +
                                SystemError::Describe(SystemError::LastErrorNumber()));
            }
        } else if (options.body.empty() && !StandardStreams::ReadAllIn(&body)) {
            throw ToolError("cannot read standard input");
        }
        std::u16string label = CMqText::ToUtf16(options.label);
        MqPropId ids[5] = {PROPID_M_BODY, PROPID_M_LABEL, PROPID_M_PRIORITY, PROPID_M_DELIVERY, PROPID_M_APPSPECIFIC};
        MqPropVariant values[5] = {};
        values[0].vt = VT_VECTOR | VT_UI1;
        values[0].caub.count = static_cast<uint32_t>(std::min<size_t>(body.size(), 0xFFFFFFFFu));
        values[0].caub.data = reinterpret_cast<uint8_t*>(body.data());
        values[1].vt = VT_LPWSTR;
        values[1].pwszVal = label.data();
        values[2].vt = VT_UI1;
        values[2].bVal = static_cast<uint8_t>(options.priority);
        values[3].vt = VT_UI1;
        values[3].bVal = options.delivery == "recoverable" ? MQMSG_DELIVERY_RECOVERABLE : MQMSG_DELIVERY_EXPRESS;
        values[4].vt = VT_UI4;
        values[4].ulVal = options.appSpecific;
        MqMessageProps props{5, ids, values, nullptr};
        MqQueueHandle queue = OpenNamed(mq, options.queue, MQ_SEND_ACCESS);
        const MqResult sent = mq.MQSendMessage(queue, &props, nullptr);
        // An express message is stored after the send returns: a failure to store it comes with the close.
        const MqResult closed = mq.MQCloseQueue(queue);
        Check(sent, "send to " + options.queue);
        Check(closed, "send to " + options.queue + ": not stored");
        if (options.json) Write(JsonLine({{"queue", options.queue}, {"sent", true}, {"size", body.size()}}));
    } else if (command == "peek" || command == "receive") {
        MqQueueHandle queue = OpenNamed(mq, options.queue, MQ_RECEIVE_ACCESS);
        const bool remove = command == "receive";
        const int count = options.count > 0 ? options.count : (remove ? 1 : -1);
        int taken = 0;
        MqCursorHandle cursor = kMqNullHandle;
        for (; count < 0 || taken < count; ++taken) {
            // A receive always takes the next message in receive order; a peek walks one cursor
            // through the queue.
            if (cursor == kMqNullHandle && !remove) Check(mq.MQCreateCursor(queue, &cursor), command + " " + options.queue);
            if (!TakeOne(mq, queue, remove, cursor, taken == 0, options)) break;
        }
        mq.MQCloseQueue(queue);  // closes its cursors too
        if (taken == 0) {
            throw NothingThere(command + " " + options.queue + ": no message: " +
                               CMqQueueManager::ResultText(kMqErrorIoTimeout));
        }
    }
    return CToolConventions::kExitOk;
}

std::string VersionText() {
    return std::string("keelway-mq ") + KEELWAY_VERSION + " (Keelway queue manager " + KEELWAY_VERSION +
           ", SQLite " + sqlite3_libversion() + ")\n";
}

}  // namespace

int main(int argc, char** argv) {
    // Before any file is opened: a store file at descriptor 1 would get what is printed.
    StandardStreams::HoldClosedDescriptors();
    CMqQueueManager mq;
    mq.ShowStoreRefusals(false);  // named in the one error line instead
    Options options;
    CLI::App app{"keelway-mq: the queues of the Keelway queue manager"};
    app.footer("Store root: the directory named by the environment variable " +
               std::string(CMqQueueManager::kStoreRootVariable) +
               "; when it is unset, $XDG_DATA_HOME/keelway-mq, else ~/.local/share/keelway-mq.\n"
               "Now: " + mq.StoreRoot() + "\n"
               "A queue is a name (a local private queue), a path name such as .\\private$\\orders, a direct "
               "format name, or OUTGOING=<machine> for the messages waiting for another machine.\n"
               "Exit codes: 0 done, 1 failed (one line with the result code), 2 usage error, 3 nothing there "
               "(no message before the time-out). Manual: keelway-mq(1), keelway-mq-store(5).");
    app.require_subcommand(1);
    // The options of the program may also follow the command (keelway-mq peek orders --json).
    app.fallthrough();
    bool version = false;
    app.add_flag("--version", version, "print the versions of this program, the queue manager and SQLite");
    app.add_flag("--json", options.json, "standard output holds JSON only: one object a line");
    app.add_option("--decode", options.decode, "peek, receive: decode bodies: none, deflate (zlib stream) or base64")
        ->check(CLI::IsMember({"none", "deflate", "base64"}));

    auto* create = app.add_subcommand("create", "create a local private queue");
    create->add_option("queue", options.queue, "queue")->required();
    auto* remove = app.add_subcommand("delete", "delete a queue with its messages");
    remove->add_option("queue", options.queue, "queue")->required();
    auto* purge = app.add_subcommand("purge", "remove every message of a queue");
    purge->add_option("queue", options.queue, "queue")->required();
    app.add_subcommand("list", "list the queues with their message counts; outgoing ones with the age of their "
                               "oldest message, their broker and the state of their forwarder");
    auto* forward = app.add_subcommand(
        "forward", "forward every outgoing queue to its broker until SIGINT or SIGTERM (exit 0: nothing left, "
                   "3: messages remain, 1: failure such as a refused broker map)");
    forward->add_flag("--once", options.once, "return once every outgoing queue that has a broker is empty");
    forward->add_option("--metrics", options.metrics,
                        "serve Prometheus metrics at http://ADDRESS:PORT/metrics (ADDRESS 127.0.0.1 unless given; "
                        "port 0: a free one, named on standard error)");
    forward->add_option("--timeout", options.timeoutSeconds, "seconds after which to return at the latest")
        ->check(CLI::Validator(
            [](std::string& text) {
                char* end = nullptr;
                const double seconds = std::strtod(text.c_str(), &end);
                return end != text.c_str() && *end == '\0' && seconds >= 0 ? std::string()
                                                                           : "not a number of seconds, 0 or more";
            },
            "SECONDS"));
    auto* stats = app.add_subcommand("stats", "for every queue (or those named) its depth, bytes, age of the oldest "
                                              "message and depth by priority; outgoing ones also their forwarder's "
                                              "state, broker, messages confirmed a second and last error");
    stats->add_flag("--prometheus", options.prometheus, "standard output in Prometheus' text format");
    stats->add_option("queue", options.queues, "queues (default: all)");
    auto* top = app.add_subcommand("top", "a live view, refreshed every second: queues with depth and rates in and "
                                          "out, forwarders and their states; q quits (plain lines a second when "
                                          "standard output is not a terminal)");
    top->add_option("--stats", options.statisticsFile, "the library's statistics file (ZAZLogs/keelway-stats.json)");
    top->add_option("queue", options.queues, "queues (default: all)");
    auto* send = app.add_subcommand("send", "send one message; the body from --body, --file or standard input");
    send->add_option("queue", options.queue, "queue")->required();
    send->add_option("--body", options.body, "body text");
    send->add_option("--file", options.file, "file holding the body");
    send->add_option("--label", options.label, "label");
    send->add_option("--priority", options.priority, "priority 0..7 (3)")->check(CLI::Range(0, 7));
    send->add_option("--delivery", options.delivery, "express (default) or recoverable")
        ->check(CLI::IsMember({"express", "recoverable"}));
    send->add_option("--app-specific", options.appSpecific, "application value (0)");
    for (auto* reader : {app.add_subcommand("peek", "show messages without removing them"),
                         app.add_subcommand("receive", "show messages, removing each after it was shown")}) {
        reader->add_option("queue", options.queue, "queue")->required();
        reader->add_option("--count", options.count, "number of messages, 1 or more (peek: all, receive: 1)")
            ->check(CLI::Range(1, INT_MAX));
        reader->add_option("--timeout", options.timeoutMs, "milliseconds to wait for a message (0)");
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        StandardStreams::WriteOut(app.help());
        return CToolConventions::kExitOk;
    } catch (const CLI::ParseError& e) {
        // --version needs no command.
        if (version) {
            StandardStreams::WriteOut(VersionText());
            return CToolConventions::kExitOk;
        }
        StandardStreams::WriteErr(CToolConventions::UsageLine(kTool, e.what()));
        return CToolConventions::kExitUsage;
    }
    if (version) {
        StandardStreams::WriteOut(VersionText());
        return CToolConventions::kExitOk;
    }
    try {
        return Run(app.get_subcommands().front()->get_name(), options, mq);
    } catch (const ToolError& e) {
        StandardStreams::WriteErr(e.Line(mq.StoreRefusal()));
        return CToolConventions::kExitFailure;
    } catch (const NothingThere& e) {
        StandardStreams::WriteErr(e.Line());
        return CToolConventions::kExitNothing;
    }
}
