// Host threads that keep sending and changing states while another thread stops the library:
// no call touches what the stop frees, none hangs, and the stop ends with what it had accepted.
// KEELWAY_STOP_RACE_ROUNDS sets the rounds (scripts/stress runs many).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "KeelwayLibraryFixture.h"
#include "platform/AutoResetEvent.h"
#include "platform/Environment.h"
#include "platform/Thread.h"
#include "support/HostRecords.h"

namespace {

using keelway::platform::AutoResetEvent;
using keelway::platform::Thread;
using keelway_test::HostRecords;
using StopRaceTest = keelway_test::KeelwayLibraryFixture;
using KeelwayApi = keelway_test::KeelwayLibraryFixture::KeelwayApi;

// Messages that the stop freed unsent, as its lines count them, in every log file so far.
size_t FreedByTheStop() {
    const std::string kTail = " message(s) freed unprocessed: the drainer thread had ended.";
    size_t freed = 0;
    for (const auto& fields : keelway_test::KeelwayLibraryFixture::LogLines()) {
        if (fields.size() != 7) continue;
        const std::string& message = fields[6];
        if (message.size() > kTail.size() && message.compare(message.size() - kTail.size(), kTail.size(), kTail) == 0) {
            freed += static_cast<size_t>(std::stoul(message.substr(0, message.size() - kTail.size())));
        }
    }
    return freed;
}

int Rounds() {
    std::string text;
    if (keelway::platform::Environment::Get("KEELWAY_STOP_RACE_ROUNDS", &text) && !text.empty()) {
        return std::max(1, std::atoi(text.c_str()));
    }
    return 3;
}

std::string Body(int id, int sender, int n) {
    return "from " + std::to_string(id) + " sender " + std::to_string(sender) + " #" + std::to_string(n);
}

// One host thread: sends to its instance (or toggles the state of instance 3) until a call made
// after the stop returned has failed.
struct Caller {
    const KeelwayApi* api = nullptr;
    int16_t recoveryID = 0;
    int index = 0;
    bool toggles = false;
    const std::atomic<bool>* stopBegun = nullptr;
    const std::atomic<bool>* stopDone = nullptr;
    AutoResetEvent warmedUp;          // set after the first calls, so the stop meets a busy library
    AutoResetEvent released;          // set when the stop begins: calls go on at full speed
    int acceptedBeforeStop = 0;       // sends that returned 0 before the stop was called
    int accepted = 0;
    int failedBeforeStop = 0;
    int succeededAfterStop = 0;       // calls begun after the stop returned and not refused
};

constexpr int kWarmUpCalls = 300;

int CallerProc(void* parameter) {
    auto* c = static_cast<Caller*>(parameter);
    for (int n = 0;; ++n) {
        if (n == kWarmUpCalls) {
            // The stores stay small before the stop; the race is with the stop itself.
            c->warmedUp.Set();
            c->released.Wait();
        }
        const bool begunAfterStop = c->stopDone->load();
        const bool before = !c->stopBegun->load();
        int16_t result;
        if (c->toggles) {
            auto state = HostRecords::State(c->recoveryID, n % 2 == 0 ? KEELWAY_STATE_CLOSE : KEELWAY_STATE_OPEN);
            result = c->api->SetKeelwayState(&state, sizeof(state));
        } else {
            auto send = HostRecords::Send(KEELWAY_MSG_SEND_SPECIFIC,
                                          Body(c->recoveryID, c->index, c->accepted),
                                          std::to_string(c->recoveryID));
            result = c->api->SendToKeelway(&send, sizeof(send));
            if (result == 0) {
                ++c->accepted;
                if (before && !c->stopBegun->load()) c->acceptedBeforeStop = c->accepted;
            }
        }
        if (before && result != 0 && !c->stopBegun->load()) ++c->failedBeforeStop;
        if (begunAfterStop) {
            if (result != -1) ++c->succeededAfterStop;
            break;
        }
    }
    return 0;
}

TEST_F(StopRaceTest, CallsRacingTheStopNeitherHangNorTouchWhatItFrees) {
    const int rounds = Rounds();
    size_t freedBefore = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) {
            Unload();
            ASSERT_NO_FATAL_FAILURE(Load());
        }
        const KeelwayApi& kw = m_api;
        ASSERT_EQ(0, kw.InitializeKeelwayErrorLoggerThread());
        ASSERT_NO_FATAL_FAILURE(StartWith(InitRecord(
            {{1, KEELWAY_TRANSACTIONAL}, {2, KEELWAY_TRANSACTIONAL}, {3, KEELWAY_TRANSACTIONAL}}, 2, 0, "Race.txt")));
        for (int16_t id : {1, 2, 3}) {
            auto open = HostRecords::State(id, KEELWAY_STATE_OPEN);
            ASSERT_EQ(0, kw.SetKeelwayState(&open, sizeof(open)));
        }
        std::atomic<bool> stopBegun{false}, stopDone{false};
        constexpr int kSenders = 6, kTogglers = 2;
        std::vector<std::unique_ptr<Caller>> callers;
        for (int i = 0; i < kSenders + kTogglers; ++i) {
            auto c = std::make_unique<Caller>();
            c->api = &kw;
            c->index = i;
            c->toggles = i >= kSenders;
            c->recoveryID = c->toggles ? 3 : static_cast<int16_t>(1 + i % 2);
            c->stopBegun = &stopBegun;
            c->stopDone = &stopDone;
            callers.push_back(std::move(c));
        }
        std::vector<std::unique_ptr<Thread>> threads;
        for (auto& c : callers) {
            threads.push_back(Thread::Start(CallerProc, c.get(), Thread::kPriorityNormal));
            ASSERT_NE(nullptr, threads.back());
        }
        for (auto& c : callers) ASSERT_EQ(AutoResetEvent::WaitResult::Signalled, c->warmedUp.Wait());

        stopBegun.store(true);
        for (auto& c : callers) c->released.Set();
        auto stop = HostRecords::Stop();
        EXPECT_EQ(0, kw.StopKeelway(&stop, sizeof(stop)));
        stopDone.store(true);
        for (auto& t : threads) t->Join();

        for (const auto& c : callers) {
            EXPECT_EQ(0, c->succeededAfterStop) << "a call after the stop was served";
            if (!c->toggles) {
                EXPECT_EQ(0, c->failedBeforeStop) << "a send before the stop failed";
            }
        }
        // Everything accepted before the stop was called is delivered, once and in order; of
        // what came while it ran, some may be freed unsent, and each of those is counted.
        size_t delivered = 0, acceptedInAll = 0;
        for (int16_t id : {1, 2}) {
            SCOPED_TRACE(id);
            auto messages = Drain(*m_mq, QueueName(id));
            size_t acceptedBefore = 0, accepted = 0;
            for (const auto& c : callers) {
                if (c->toggles || c->recoveryID != id) continue;
                acceptedBefore += static_cast<size_t>(c->acceptedBeforeStop);
                accepted += static_cast<size_t>(c->accepted);
            }
            EXPECT_LE(acceptedBefore, messages.size());
            EXPECT_GE(accepted, messages.size());
            delivered += messages.size();
            acceptedInAll += accepted;
            // Per instance the three senders interleave; each one's own numbers rise.
            std::vector<int> next(kSenders + kTogglers, 0);
            size_t inOrder = 0;
            for (const auto& m : messages) {
                for (size_t n = 0; n < callers.size(); ++n) {
                    if (!callers[n]->toggles && callers[n]->recoveryID == id &&
                        m.strBody == Body(id, callers[n]->index, next[n])) {
                        ++next[n];
                        ++inOrder;
                        break;
                    }
                }
            }
            EXPECT_EQ(messages.size(), inOrder) << "a message out of its sender's order, or twice";
        }
        Drain(*m_mq, QueueName(3));
        const size_t freed = FreedByTheStop();
        EXPECT_EQ(acceptedInAll, delivered + (freed - freedBefore)) << "a message neither delivered nor counted";
        freedBefore = freed;
    }
}

}  // namespace
