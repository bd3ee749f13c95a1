// keelway-mq: create, delete, list, send to, peek at, receive from and purge queues of the
// Keelway queue manager.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "CMqBodyCodec.h"
#include "mq/CMqQueueManager.h"
#include "mq/CMqText.h"
#include "platform/PrivateFiles.h"
#include "platform/StandardStreams.h"

using namespace keelway::mq;
using keelway::mqtool::CMqBodyCodec;
using keelway::platform::StandardStreams;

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
};

class ToolError {
public:
    ToolError(std::string what, MqResult result) : m_what(std::move(what)), m_result(result) {}
    std::string Line() const { return "keelway-mq: " + m_what + ": " + CMqQueueManager::ResultText(m_result) + "\n"; }

private:
    std::string m_what;
    MqResult m_result;
};

class UsageError {
public:
    explicit UsageError(std::string what) : m_what(std::move(what)) {}
    std::string Line() const { return "keelway-mq: " + m_what + "\n"; }

private:
    std::string m_what;
};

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

// One receive or peek; false on time-out.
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
    Check(result, action == MQ_ACTION_RECEIVE ? "receive" : "peek");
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
        if (!CMqBodyCodec::Inflate(body, &out)) throw UsageError("body is not a zlib stream (--decode deflate)");
        return out;
    }
    if (decode == "base64") {
        if (!CMqBodyCodec::DecodeBase64(body, &out)) throw UsageError("body is not Base64 text (--decode base64)");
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
        StandardStreams::WriteOut(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
        return;
    }
    std::ostringstream header;
    header << "arrival " << message.arrival << ", priority " << message.priority << ", " << delivery
           << ", app_specific " << message.appSpecific << ", size " << message.body.size() << ", label \""
           << message.label << "\"\n";
    StandardStreams::WriteOut(header.str() + body + "\n");
}

MqQueueHandle OpenNamed(CMqQueueManager& mq, const std::string& queue, uint32_t access) {
    MqQueueHandle handle = kMqNullHandle;
    Check(mq.OpenQueueByName(QueueName(queue), access, &handle), "open " + queue);
    return handle;
}

int Run(const std::string& command, const Options& options, CMqQueueManager& mq) {
    if (command == "create") {
        bool created = false;
        Check(mq.CreateQueue(QueueName(options.queue), &created), "create " + options.queue);
        StandardStreams::WriteOut(std::string(created ? "created " : "exists ") + options.queue + "\n");
    } else if (command == "delete") {
        Check(mq.DeleteQueue(QueueName(options.queue)), "delete " + options.queue);
    } else if (command == "purge") {
        uint64_t removed = 0;
        Check(mq.PurgeQueue(QueueName(options.queue), &removed), "purge " + options.queue);
        StandardStreams::WriteOut("purged " + std::to_string(removed) + "\n");
    } else if (command == "list") {
        std::vector<MqQueueListing> queues;
        Check(mq.ListQueues(queues), "list");
        for (const MqQueueListing& queue : queues) {
            if (options.json) {
                nlohmann::ordered_json line = {{"queue", queue.formatName},
                                               {"outgoing", queue.outgoing},
                                               {"messages", queue.messageCount}};
                StandardStreams::WriteOut(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
            } else {
                StandardStreams::WriteOut(std::string(queue.outgoing ? "outgoing " : "local    ") +
                                          std::to_string(queue.messageCount) + "\t" + queue.formatName + "\n");
            }
        }
    } else if (command == "send") {
        std::string body = options.body;
        if (!options.file.empty()) {
            if (!keelway::platform::PrivateFiles::ReadWholeFile(options.file, &body)) {
                throw UsageError("cannot read " + options.file);
            }
        } else if (options.body.empty() && !StandardStreams::ReadAllIn(&body)) {
            throw UsageError("cannot read standard input");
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
        Check(mq.MQSendMessage(queue, &props, nullptr), "send to " + options.queue);
        mq.MQCloseQueue(queue);
    } else if (command == "peek" || command == "receive") {
        MqQueueHandle queue = OpenNamed(mq, options.queue, MQ_RECEIVE_ACCESS);
        const bool peek = command == "peek";
        const int count = options.count >= 0 ? options.count : (peek ? -1 : 1);
        MqCursorHandle cursor = kMqNullHandle;
        if (peek) Check(mq.MQCreateCursor(queue, &cursor), "peek");
        for (int i = 0; count < 0 || i < count; ++i) {
            Received message;
            uint32_t action = peek ? (i == 0 ? MQ_ACTION_PEEK_CURRENT : MQ_ACTION_PEEK_NEXT) : MQ_ACTION_RECEIVE;
            if (!ReceiveOne(mq, queue, action, cursor, options.timeoutMs, &message)) {
                if (!peek && i == 0 && count != 0) Check(kMqErrorIoTimeout, "receive from " + options.queue);
                break;
            }
            Print(message, options);
        }
        mq.MQCloseQueue(queue);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CMqQueueManager mq;
    Options options;
    CLI::App app{"keelway-mq: the queues of the Keelway queue manager"};
    app.footer("Store root: the directory named by the environment variable " +
               std::string(CMqQueueManager::kStoreRootVariable) +
               "; when it is unset, $XDG_DATA_HOME/keelway-mq, else ~/.local/share/keelway-mq.\n"
               "Now: " + mq.StoreRoot() + "\n"
               "A queue is a name (a local private queue), a path name such as .\\private$\\orders, a direct "
               "format name, or OUTGOING=<machine> for the messages waiting for another machine.");
    app.require_subcommand(1);
    app.add_flag("--json", options.json, "print each message as one JSON object a line");
    app.add_option("--decode", options.decode, "decode bodies: none, deflate (zlib stream) or base64")
        ->check(CLI::IsMember({"none", "deflate", "base64"}));

    auto* create = app.add_subcommand("create", "create a local private queue");
    create->add_option("queue", options.queue, "queue")->required();
    auto* remove = app.add_subcommand("delete", "delete a queue with its messages");
    remove->add_option("queue", options.queue, "queue")->required();
    auto* purge = app.add_subcommand("purge", "remove every message of a queue");
    purge->add_option("queue", options.queue, "queue")->required();
    app.add_subcommand("list", "list the queues (outgoing ones included) with their message counts");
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
                         app.add_subcommand("receive", "remove messages and show them")}) {
        reader->add_option("queue", options.queue, "queue")->required();
        reader->add_option("--count", options.count, "number of messages (peek: all, receive: 1)");
        reader->add_option("--timeout", options.timeoutMs, "milliseconds to wait for a message (0)");
        reader->add_flag("--json", options.json, "print each message as one JSON object a line");
        reader->add_option("--decode", options.decode, "decode bodies: none, deflate or base64")
            ->check(CLI::IsMember({"none", "deflate", "base64"}));
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        int code = app.exit(e, out, err);
        StandardStreams::WriteOut(out.str());
        std::string text = err.str();
        if (!text.empty() && text.back() != '\n') text += '\n';
        StandardStreams::WriteErr(text);
        return code;
    }
    try {
        return Run(app.get_subcommands().front()->get_name(), options, mq);
    } catch (const ToolError& e) {
        StandardStreams::WriteErr(e.Line());
    } catch (const UsageError& e) {
        StandardStreams::WriteErr(e.Line());
    }
    return 1;
}
