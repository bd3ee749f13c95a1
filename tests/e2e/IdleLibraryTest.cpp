// A started library that is given nothing to do uses no processor time: its send threads and
// its error-log thread sleep, and a message sent after a long idle time still wakes its thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "KeelwayLibraryFixture.h"
#include "keelway/keelway.h"
#include "platform/AutoResetEvent.h"
#include "platform/ProcessCpuTime.h"
#include "support/HostRecords.h"

namespace {

using keelway::platform::AutoResetEvent;
using keelway::platform::ProcessCpuTime;
using keelway_test::HostRecords;

class IdleLibraryTest : public keelway_test::KeelwayLibraryFixture {
protected:
    // The processor time the whole process uses over a window of windowMs, while this thread
    // waits on an event that nobody sets (the window's own length, not a synchronisation).
    static uint64_t CpuNanosecondsOver(uint32_t windowMs) {
        AutoResetEvent never;
        const uint64_t before = ProcessCpuTime::Nanoseconds();
        EXPECT_EQ(AutoResetEvent::WaitResult::TimedOut, never.Wait(windowMs));
        return ProcessCpuTime::Nanoseconds() - before;
    }
};

TEST_F(IdleLibraryTest, IdleThreadsUseNoProcessorTimeAndStillWakeForTheNextMessage) {
    constexpr int16_t kInstances = 4;
    ASSERT_EQ(0, m_api.InitializeKeelwayErrorLoggerThread());
    ASSERT_NO_FATAL_FAILURE(StartWith(InitRecord({{1, KEELWAY_TRANSACTIONAL}, {2, KEELWAY_TRANSACTIONAL},
                                                  {3, KEELWAY_TRANSACTIONAL}, {4, KEELWAY_TRANSACTIONAL}},
                                                 kInstances, 0, "Idle.txt")));
    // Every thread has worked once: each send thread delivered, the error-log thread wrote a refusal.
    for (int16_t id = 1; id <= kInstances; ++id) {
        ASSERT_NO_FATAL_FAILURE(Open(id));
        auto record = HostRecords::Send(KEELWAY_MSG_SEND_SPECIFIC, "before idle " + std::to_string(id),
                                        std::to_string(id));
        ASSERT_EQ(0, m_api.SendToKeelway(&record, sizeof(record)));
    }
    auto refused = HostRecords::Send(KEELWAY_MSG_SEND_SPECIFIC, "", "1");
    refused.m_nDataLength = 0;
    EXPECT_EQ(-1, m_api.SendToKeelway(&refused, sizeof(refused)));
    for (int id = 1; id <= kInstances; ++id) EXPECT_EQ("before idle " + std::to_string(id), Receive(id).strBody);

    // The threads doze briefly after their work and then block: over two seconds the process
    // uses under 1 % of one core, and over the second second, once every doze is over, far less.
    const uint64_t first = CpuNanosecondsOver(1000);
    const uint64_t second = CpuNanosecondsOver(1000);
    EXPECT_LT(first + second, 20000000u) << "first second " << first << " ns, second " << second << " ns";
    EXPECT_LT(second, 5000000u) << "second second " << second << " ns";

    // A blocked send thread is woken by the next message.
    auto after = HostRecords::Send(KEELWAY_MSG_SEND_SPECIFIC, "after idle", "3");
    ASSERT_EQ(0, m_api.SendToKeelway(&after, sizeof(after)));
    EXPECT_EQ("after idle", Receive(3).strBody);

    auto stop = HostRecords::Stop();
    EXPECT_EQ(0, m_api.StopKeelway(&stop, sizeof(stop)));
}

}  // namespace
