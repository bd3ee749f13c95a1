// The group committer with a commit that fails on demand: which messages each commit is given,
// what senders, recoverable sends and Flush are told, and what later sends get.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mq/store/CMqGroupCommitter.h"
#include "platform/AutoResetEvent.h"
#include "platform/ConditionVariable.h"
#include "platform/CriticalSection.h"
#include "platform/ScopedLock.h"
#include "platform/Thread.h"

namespace {

using keelway::mq::CMqGroupCommitter;
using keelway::mq::kMqErrorInsufficientResources;
using keelway::mq::kMqErrorQueueDeleted;
using keelway::mq::kMqInfoOperationPending;
using keelway::mq::kMqOk;
using keelway::mq::MqResult;
using keelway::mq::MqStoredMessage;
using keelway::platform::AutoResetEvent;
using keelway::platform::ConditionVariable;
using keelway::platform::CriticalSection;
using keelway::platform::ScopedLock;
using keelway::platform::Thread;

// The commit: a real store cannot be made to fail one given group, so this one returns the
// result its case names for each call. Its first call is held until the test releases it, so
// that the messages handed in meanwhile form the second group. It follows the committer's
// contract for a commit: all of the group or none, arrival numbers set on success.
class CommitOnDemand {
public:
    explicit CommitOnDemand(std::vector<MqResult> results) : m_results(std::move(results)) {}

    MqResult operator()(std::vector<MqStoredMessage>& group, bool durable) {
        ScopedLock lock(m_cs);
        std::string call;
        for (const MqStoredMessage& message : group) call += (call.empty() ? "" : " ") + message.label;
        m_calls.push_back(durable ? call + " (durable)" : call);
        m_changed.WakeAll();
        while (m_calls.size() == 1 && !m_released) m_changed.Wait(m_cs);
        const size_t index = m_calls.size() - 1;
        const MqResult result = index < m_results.size() ? m_results[index] : kMqOk;
        if (result == kMqOk) {
            for (MqStoredMessage& message : group) message.arrival = ++m_nArrival;
        }
        return result;
    }
    void AwaitFirstCall() {
        ScopedLock lock(m_cs);
        while (m_calls.empty()) m_changed.Wait(m_cs);
    }
    void Release() {
        ScopedLock lock(m_cs);
        m_released = true;
        m_changed.WakeAll();
    }
    // Each call's labels, " (durable)" after a durable one.
    std::vector<std::string> Calls() {
        ScopedLock lock(m_cs);
        return m_calls;
    }

private:
    const std::vector<MqResult> m_results;
    CriticalSection m_cs;
    ConditionVariable m_changed;
    std::vector<std::string> m_calls;
    bool m_released = false;
    int64_t m_nArrival = 0;
};

// A message of a case: express from sender 'a' or 'b', express without a sender ('n'), or
// recoverable ('r', never counted with a sender).
struct Send {
    char from;
};

// What a sender is told once its messages are settled: Settled's count and result, and what the
// sends just before and just after that call return.
struct Told {
    MqResult sendBefore;
    uint64_t lost;
    MqResult settled;
    MqResult sendAfter;
};

struct Case {
    const char* name;
    Send first;                   // alone in the first group, whose commit is held
    std::vector<Send> then;       // handed in while it is held: the second group
    std::vector<MqResult> results;  // of the commit's calls in turn; kMqOk past the end
    std::vector<std::string> calls;  // the groups the commit was given
    MqResult recoverable;         // what the recoverable send returned (when first is one)
    MqResult flush;               // Flush after the second group
    Told a, b;
    MqResult unnamed;             // a send without a sender at the end
};

const MqResult kFull = kMqErrorInsufficientResources;
const MqResult kGone = kMqErrorQueueDeleted;

const Case kCases[] = {
    {"both groups committed, a recoverable one durably", {'r'}, {{'a'}, {'b'}, {'n'}, {'a'}}, {},
     {"r1 (durable)", "a1 b1 n1 a2"}, kMqOk, kMqOk, {kMqOk, 0, kMqOk, kMqOk}, {kMqOk, 0, kMqOk, kMqOk}, kMqOk},
    {"a recoverable send returns the failure of its group", {'r'}, {{'a'}}, {kFull},
     {"r1 (durable)", "a1"}, kFull, kMqOk, {kMqOk, 0, kMqOk, kMqOk}, {kMqOk, 0, kMqOk, kMqOk}, kMqOk},
    // a2 and a3 were handed in after a1: they go with it, so that a keeps a prefix of its sends.
    {"a failed first group takes its sender's later messages along, and no one else's", {'a'},
     {{'a'}, {'b'}, {'n'}, {'a'}}, {kFull}, {"a1", "b1 n1"}, kMqOk, kMqOk, {kFull, 3, kFull, kMqOk},
     {kMqOk, 0, kMqOk, kMqOk}, kMqOk},
    {"a group left with only lost messages is not committed at all", {'a'}, {{'a'}, {'a'}}, {kFull}, {"a1"},
     kMqOk, kMqOk, {kFull, 3, kFull, kMqOk}, {kMqOk, 0, kMqOk, kMqOk}, kMqOk},
    {"a failed second group is lost to every sender in it; Flush tells its failure", {'a'},
     {{'a'}, {'b'}, {'n'}, {'b'}}, {kMqOk, kFull}, {"a1", "a2 b1 n1 b2"}, kMqOk, kFull,
     {kFull, 1, kFull, kMqOk}, {kFull, 2, kFull, kMqOk}, kMqOk},
    {"a deleted queue gives up its group and refuses every later send", {'a'}, {{'b'}, {'n'}}, {kGone, kGone},
     {"a1", "b1 n1"}, kMqOk, kGone, {kGone, 1, kGone, kGone}, {kGone, 1, kGone, kGone}, kGone},
};

MqStoredMessage Message(const std::string& label, bool recoverable) {
    MqStoredMessage message;
    message.label = label;
    message.delivery = recoverable ? keelway::mq::MQMSG_DELIVERY_RECOVERABLE : keelway::mq::MQMSG_DELIVERY_EXPRESS;
    return message;
}

struct RecoverableSend {
    CMqGroupCommitter* committer;
    MqResult result = kMqOk;
};

int SendRecoverable(void* parameter) {
    auto* send = static_cast<RecoverableSend*>(parameter);
    send->result = send->committer->Insert(Message("r1", true));
    return 0;
}

void RunCase(const Case& c) {
    // Declared before the committer, so that they outlive its writer.
    std::map<char, CMqGroupCommitter::Sender> senders;
    senders['a'];
    senders['b'];
    std::map<char, int> sent;
    CommitOnDemand commit(c.results);
    CMqGroupCommitter committer([&commit](std::vector<MqStoredMessage>& group,
                                          bool durable) { return commit(group, durable); },
                                nullptr, 1u << 20);
    auto express = [&](char from) {
        const std::string label = from + std::to_string(++sent[from]);
        auto it = senders.find(from);
        return committer.Insert(Message(label, false), it == senders.end() ? nullptr : &it->second);
    };

    RecoverableSend recoverable{&committer};
    std::unique_ptr<Thread> recoverableThread;
    if (c.first.from == 'r') {
        recoverableThread = Thread::Start(&SendRecoverable, &recoverable, Thread::kPriorityNormal);
        ASSERT_TRUE(recoverableThread);
    } else {
        ASSERT_EQ(kMqOk, express(c.first.from));
    }
    commit.AwaitFirstCall();
    // Express sends return before their group is committed, a failure not known yet.
    for (const Send& send : c.then) EXPECT_EQ(kMqOk, express(send.from));
    // Every case has a message of a's in the held group or the next one.
    AutoResetEvent wake;
    uint64_t lost = 99;
    EXPECT_EQ(kMqInfoOperationPending, committer.Settled(&senders['a'], &lost, false, &wake));
    commit.Release();
    if (recoverableThread) {
        recoverableThread->Join();
        EXPECT_EQ(c.recoverable, recoverable.result);
    }
    EXPECT_EQ(c.flush, committer.Flush());
    EXPECT_EQ(0u, committer.Waiting());
    // Set by the writer once a's messages were settled.
    EXPECT_EQ(AutoResetEvent::WaitResult::Signalled, wake.Wait());
    EXPECT_EQ(c.calls, commit.Calls());

    for (const auto& [from, told] : {std::make_pair('a', c.a), std::make_pair('b', c.b)}) {
        SCOPED_TRACE(std::string("sender ") + from);
        CMqGroupCommitter::Sender& sender = senders[from];
        EXPECT_EQ(told.sendBefore, express(from));
        lost = 99;
        EXPECT_EQ(told.settled, committer.Settled(&sender, &lost, true));
        EXPECT_EQ(told.lost, lost);
        EXPECT_EQ(told.sendAfter, express(from));
        // Told once: a second call finds nothing new.
        EXPECT_EQ(kMqOk, committer.Settled(&sender, &lost, true));
        EXPECT_EQ(0u, lost);
    }
    // The last send, and Flush with it: its group was committed, or the queue is gone.
    EXPECT_EQ(c.unnamed, express('n'));
    EXPECT_EQ(c.unnamed, committer.Flush());
}

TEST(CMqGroupCommitter, WhatEachCommitIsGivenAndWhatSendersAreToldWhenCommitsFail) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RunCase(c);
    }
}

}  // namespace
