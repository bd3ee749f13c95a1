// Forward rate of 1 KB messages from an outgoing queue to RabbitMQ, beside a plain librabbitmq
// publisher of the same messages on the same broker with the same window of unconfirmed messages, the same
// properties and persistence (delivery_mode 2) and publisher confirms: the limit the broker and
// the client library set. Each side runs kRuns times, in turn (every other pair the forwarder
// first); the medians are compared.
//
//   keelway_forward_bench [--messages=N] [--data=FILE]   (broker: $KEELWAY_TEST_BROKER_URL)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/CBenchRow.h"
#include "bench/common/CPlainAmqpPublisher.h"
#include "mq/remote/CMqAmqpConnection.h"
#include "mq/remote/CMqBrokerMap.h"
#include "mq/remote/CMqForwarder.h"
#include "mq/CMqQueueManager.h"
#include "mq/store/CMqQueueStore.h"
#include "mq/CMqText.h"
#include "platform/AutoResetEvent.h"
#include "platform/Clock.h"
#include "platform/Environment.h"
#include "platform/HighResolutionClock.h"
#include "platform/HostIdentity.h"
#include "platform/PrivateFiles.h"

using namespace keelway::mq;
using keelway::bench::CPlainAmqpPublisher;
using keelway::platform::HostIdentity;
using keelway::platform::PrivateFiles;

namespace {

constexpr size_t kBodyBytes = 1024;
// The broker's rate drifts by a tenth from run to run (more on a shared machine); the median of
// nine holds still where five moved by as much as the margin to the target.
constexpr int kRuns = 9;
const char* const kMachine = "10.0.0.50";
const char* const kFormatName = "DIRECT=TCP:10.0.0.50\\private$\\bench";
const char* const kLabel = "ZAZ_KEELWAY_LIFELINE";
constexpr uint32_t kAppSpecific = 51;

double Seconds() { return keelway::platform::HighResolutionClock::Nanoseconds() / 1e9; }

std::string Body(int i) {
    std::string body = "order " + std::to_string(i) + " ";
    body.resize(kBodyBytes, 'x');
    return body;
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "keelway_forward_bench: %s\n", what.c_str());
    std::exit(2);
}

void DeleteBrokerQueue(const MqBroker& broker, const std::string& queue) {
    CMqAmqpConnection connection;
    std::string error;
    if (connection.Connect(broker, false, 5000, &error)) connection.DeleteQueue(queue, &error);
}

// The limit: a plain librabbitmq publisher of the same messages (bodies, ids, properties and
// headers as the forwarder sends them) with the forwarder's window, timed, as the forwarder is,
// from before it connects and declares its queue.
double PlainRate(const MqBroker& broker, int messages) {
    const std::string queue = "keelway/bench/plain";
    DeleteBrokerQueue(broker, queue);
    std::vector<std::string> bodies, ids;
    for (int i = 0; i < messages; ++i) {
        bodies.push_back(Body(i));
        ids.push_back(CMqForwarder::MessageId(std::string(24, '0'), i + 1));
    }
    CPlainAmqpPublisher::Headers headers;
    headers.label = kLabel;
    headers.appSpecific = kAppSpecific;
    headers.source = HostIdentity::HostName();
    headers.destination = kFormatName;
    headers.timestamp = keelway::platform::Clock::SecondsSince1970();
    double seconds = 0;
    std::string error;
    if (!CPlainAmqpPublisher::Publish(broker, queue, headers, bodies, ids, CMqForwarder::kWindow, &seconds, &error)) {
        Fail("plain publisher: " + error);
    }
    DeleteBrokerQueue(broker, queue);
    return messages / seconds;
}

// The forwarder: the outgoing queue is filled first; timed from the forwarder's start until the
// queue is empty (every message confirmed and removed).
double ForwardRate(const std::string& url, const MqBroker& broker, int messages) {
    const std::string temp = PrivateFiles::MakeTemporaryDirectory("keelway-forward-bench.");
    const std::string root = temp + "/mq";
    PrivateFiles::CreateDirectories(root);
    double rate = 0;
    {
        CMqQueueManager mq(root);
        MqQueueHandle queue = kMqNullHandle;
        if (MqFailed(mq.MQOpenQueue(CMqText::ToUtf16(kFormatName).c_str(), MQ_SEND_ACCESS, MQ_DENY_NONE, &queue))) {
            Fail("cannot open the outgoing queue");
        }
        std::u16string label = CMqText::ToUtf16(kLabel);
        for (int i = 0; i < messages; ++i) {
            std::string body = Body(i);
            MqPropId ids[] = {PROPID_M_BODY, PROPID_M_LABEL, PROPID_M_APPSPECIFIC};
            MqPropVariant values[3] = {};
            values[0].vt = VT_VECTOR | VT_UI1;
            values[0].caub.count = static_cast<uint32_t>(body.size());
            values[0].caub.data = reinterpret_cast<uint8_t*>(body.data());
            values[1].vt = VT_LPWSTR;
            values[1].pwszVal = label.data();
            values[2].vt = VT_UI4;
            values[2].ulVal = kAppSpecific;
            MqMessageProps props{3, ids, values, nullptr};
            if (MqFailed(mq.MQSendMessage(queue, &props, nullptr))) Fail("send failed");
        }
        mq.MQCloseQueue(queue);
        // The map comes after the sends, so that no forwarder starts before the clock does.
        PrivateFiles::WriteWholeFile(root + "/" + CMqBrokerMap::kFileName, std::string(kMachine) + " " + url + "\n");
        std::shared_ptr<CMqQueueStore> store;
        if (MqFailed(mq.OpenOutgoing(kMachine, &store))) Fail("no outgoing queue");
        DeleteBrokerQueue(broker, "keelway/10.0.0.50/bench");
        CMqForwarder forwarder(mq, kMachine);
        keelway::platform::AutoResetEvent tick;
        std::vector<MqStoredMessage> first;
        const double start = Seconds();
        if (!forwarder.Start()) Fail("cannot start the forwarder");
        for (;;) {
            if (MqFailed(store->ReadInArrivalOrder(0, 1, &first))) Fail("cannot read the outgoing queue");
            if (first.empty()) break;
            tick.Wait(10);  // a coarse look, so that it takes little from the forwarder
        }
        const double elapsed = Seconds() - start;
        forwarder.Stop(0);
        rate = messages / elapsed;
        DeleteBrokerQueue(broker, "keelway/10.0.0.50/bench");
    }
    PrivateFiles::RemoveTree(temp);
    return rate;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int messages = 20000;
    std::string data;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--messages=", 0) == 0) messages = std::atoi(arg.c_str() + 11);
        else if (arg.rfind("--data=", 0) == 0) data = arg.substr(7);
        else Fail("unknown argument " + arg);
    }
    std::string url;
    if (!keelway::platform::Environment::Get("KEELWAY_TEST_BROKER_URL", &url) || url.empty()) {
        Fail("KEELWAY_TEST_BROKER_URL is not set (scripts/bench starts a broker with scripts/broker run)");
    }
    MqBroker broker;
    std::string error;
    if (!CMqBrokerMap::ParseUrl(url, &broker, &error)) Fail(error);
    std::vector<double> forward, plain;
    std::string rows = "# run forwarder plain\n";
    for (int run = 1; run <= kRuns; ++run) {
        // In turn, and every other pair the forwarder first, so that neither side always follows
        // the other's queue deletion.
        if (run % 2 == 0) forward.push_back(ForwardRate(url, broker, messages));
        plain.push_back(PlainRate(broker, messages));
        if (run % 2 == 1) forward.push_back(ForwardRate(url, broker, messages));
        std::printf("run %d: forwarder %.0f msg/s, plain publisher %.0f msg/s\n", run, forward.back(), plain.back());
        rows += std::to_string(run) + " " + std::to_string(forward.back()) + " " + std::to_string(plain.back()) + "\n";
    }
    if (!data.empty()) PrivateFiles::WriteWholeFile(data, rows);
    keelway::bench::CBenchRow::Print("forward to RabbitMQ, 1 KB persistent, window " +
                                         std::to_string(CMqForwarder::kWindow) + " (limit: plain publisher, same window)",
                                     "msg/s", Median(forward), Median(plain), 0.9, keelway::bench::CBenchRow::Goal::AtLeast);
    // Over TLS, beside a plain publisher over TLS to the same listener (KEELWAY_BENCH_TLS_URL:
    // an amqps:// URL, which scripts/bench takes from a node it starts with a TLS listener).
    std::string tlsUrl;
    if (keelway::platform::Environment::Get("KEELWAY_BENCH_TLS_URL", &tlsUrl) && !tlsUrl.empty()) {
        MqBroker tls;
        if (!CMqBrokerMap::ParseUrl(tlsUrl, &tls, &error)) Fail(error);
        std::vector<double> tlsForward, tlsPlain;
        for (int run = 1; run <= kRuns; ++run) {
            if (run % 2 == 0) tlsForward.push_back(ForwardRate(tlsUrl, tls, messages));
            tlsPlain.push_back(PlainRate(tls, messages));
            if (run % 2 == 1) tlsForward.push_back(ForwardRate(tlsUrl, tls, messages));
            std::printf("TLS run %d: forwarder %.0f msg/s, plain publisher %.0f msg/s\n", run, tlsForward.back(),
                        tlsPlain.back());
        }
        keelway::bench::CBenchRow::Print("forward over TLS (amqps, verified), 1 KB persistent (limit: plain TLS publisher)",
                                         "msg/s", Median(tlsForward), Median(tlsPlain), 0.8,
                                         keelway::bench::CBenchRow::Goal::AtLeast);
    }
    return 0;
}
