#include <gtest/gtest.h>

#include <atomic>

#include "platform/Clock.h"
#include "platform/Thread.h"

using keelway::platform::Clock;
using keelway::platform::LocalTime;
using keelway::platform::Thread;

namespace {

LocalTime Make(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.millisecond = millisecond;
    return t;
}

void ExpectSame(const LocalTime& actual, const LocalTime& expected) {
    EXPECT_EQ(actual.year, expected.year);
    EXPECT_EQ(actual.month, expected.month);
    EXPECT_EQ(actual.day, expected.day);
    EXPECT_EQ(actual.hour, expected.hour);
    EXPECT_EQ(actual.minute, expected.minute);
    EXPECT_EQ(actual.second, expected.second);
    EXPECT_EQ(actual.millisecond, expected.millisecond);
}

class ClockTest : public ::testing::Test {
protected:
    void TearDown() override { Clock::UseSystem(); }
};

TEST_F(ClockTest, FixedClockGivesTheFixedReadingsUntilUseSystem) {
    const LocalTime fixed = Make(2003, 4, 5, 9, 5, 7, 123);
    Clock::SetFixed(fixed, 1000);
    ExpectSame(Clock::Now(), fixed);
    EXPECT_EQ(Clock::SecondsSince1970(), 1000);

    Clock::UseSystem();
    EXPECT_GT(Clock::SecondsSince1970(), 1600000000);  // well after 2020
    LocalTime now = Clock::Now();
    EXPECT_GE(now.year, 2020);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LE(now.millisecond, 999);
}

TEST_F(ClockTest, ToLocalIgnoresTheFixedClock) {
    const int64_t noon = 1700000000;
    const LocalTime before = Clock::ToLocal(noon);
    Clock::SetFixed(Make(1999, 12, 31, 23, 59, 59, 999), 5);
    ExpectSame(Clock::ToLocal(noon), before);
    EXPECT_EQ(before.millisecond, 0);
    EXPECT_EQ(before.second, 20);  // time zones shift hours and minutes, never seconds
}

// A reader must never see half of one fixed reading and half of another.
struct Reader {
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
};

int ReadUntilStopped(void* parameter) {
    auto* reader = static_cast<Reader*>(parameter);
    while (!reader->stop.load()) {
        LocalTime t = Clock::Now();
        if (t.minute != t.second || t.second * 10 != t.millisecond) reader->torn.fetch_add(1);
    }
    return 0;
}

TEST_F(ClockTest, FixedReadingsChangeWholeWhileOtherThreadsRead) {
    Clock::SetFixed(Make(2020, 1, 1, 0, 0, 0, 0), 0);
    Reader reader;
    auto thread = Thread::Start(&ReadUntilStopped, &reader, Thread::kPriorityNormal);
    ASSERT_TRUE(thread);
    thread->WaitUntilRunning();
    for (int i = 0; i < 20000; ++i) {
        int s = i % 60;
        Clock::SetFixed(Make(2020, 1, 1, 0, s, s, s * 10), i);
    }
    reader.stop = true;
    thread->Join();
    EXPECT_EQ(reader.torn.load(), 0);
}

}  // namespace
