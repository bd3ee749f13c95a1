#include "support/TestClock.h"

using keelway::platform::Clock;
using keelway::platform::LocalTime;

namespace keelway_test {

LocalTime TestClock::At(int year, int month, int day, int hour, int minute, int second) {
    LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

void TestClock::Fix(int year, int month, int day, int hour, int minute, int second,
                    int64_t secondsSince1970) {
    Clock::SetFixed(At(year, month, day, hour, minute, second), secondsSince1970);
}

}  // namespace keelway_test
