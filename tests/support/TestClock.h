#pragma once
#include <cstdint>

#include "platform/Clock.h"

namespace keelway_test {

// The fixed times the tests run at.
class TestClock {
public:
    static keelway::platform::LocalTime At(int year, int month, int day, int hour, int minute,
                                           int second);
    // Fixes the clock at the given local time, reading secondsSince1970 as the seconds.
    static void Fix(int year, int month, int day, int hour, int minute, int second,
                    int64_t secondsSince1970);
};

}  // namespace keelway_test
