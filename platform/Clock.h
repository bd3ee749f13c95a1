#pragma once
#include <cstdint>

namespace keelway::platform {

struct LocalTime {
    int year = 1970;  // four digits
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;     // 0..23
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Local time and seconds since 1970. Tests may fix the time; production reads the system clock.
class Clock {
public:
    static LocalTime Now();
    // Local time to the second (millisecond 0): the conversion is made once per second and
    // thread, so a caller that needs no more pays for a clock read only.
    static LocalTime NowToTheSecond();
    static int64_t SecondsSince1970();
    // Local time of a given number of seconds since 1970 (unaffected by a fixed clock).
    static LocalTime ToLocal(int64_t secondsSince1970);

    // Fixes both readings until UseSystem is called. Thread-safe.
    static void SetFixed(const LocalTime& local, int64_t secondsSince1970);
    static void UseSystem();
};

}  // namespace keelway::platform
