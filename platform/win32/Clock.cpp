#include "platform/Clock.h"

#include <windows.h>

#include <atomic>
#include <ctime>

namespace keelway::platform {

namespace {

// The fixed readings; the flag lets the common (system) path skip the lock.
std::atomic<bool> g_fixed{false};
SRWLOCK g_fixedLock = SRWLOCK_INIT;
LocalTime g_fixedLocal;
int64_t g_fixedSeconds = 0;

// true with *out set to the fixed reading when the clock is fixed.
template <typename T>
bool ReadFixed(const T& reading, T* out) {
    if (!g_fixed.load(std::memory_order_acquire)) return false;
    ::AcquireSRWLockShared(&g_fixedLock);
    const bool fixed = g_fixed.load(std::memory_order_relaxed);
    *out = reading;
    ::ReleaseSRWLockShared(&g_fixedLock);
    return fixed;
}

}  // namespace

LocalTime Clock::Now() {
    LocalTime fixed;
    if (ReadFixed(g_fixedLocal, &fixed)) return fixed;
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    LocalTime out;
    out.year = now.wYear;
    out.month = now.wMonth;
    out.day = now.wDay;
    out.hour = now.wHour;
    out.minute = now.wMinute;
    out.second = now.wSecond;
    out.millisecond = now.wMilliseconds;
    return out;
}

// GetLocalTime reads the system's own local time without a conversion, so nothing is worth
// keeping per thread here.
LocalTime Clock::NowToTheSecond() {
    LocalTime local = Now();
    local.millisecond = 0;
    return local;
}

int64_t Clock::SecondsSince1970() {
    int64_t fixed = 0;
    if (ReadFixed(g_fixedSeconds, &fixed)) return fixed;
    return static_cast<int64_t>(std::time(nullptr));
}

LocalTime Clock::ToLocal(int64_t secondsSince1970) {
    std::tm tm{};
    const __time64_t seconds = static_cast<__time64_t>(secondsSince1970);
    LocalTime out;
    if (::_localtime64_s(&tm, &seconds) != 0) return out;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    return out;
}

void Clock::SetFixed(const LocalTime& local, int64_t secondsSince1970) {
    ::AcquireSRWLockExclusive(&g_fixedLock);
    g_fixedLocal = local;
    g_fixedSeconds = secondsSince1970;
    g_fixed.store(true, std::memory_order_release);
    ::ReleaseSRWLockExclusive(&g_fixedLock);
}

void Clock::UseSystem() {
    ::AcquireSRWLockExclusive(&g_fixedLock);
    g_fixed.store(false, std::memory_order_release);
    ::ReleaseSRWLockExclusive(&g_fixedLock);
}

}  // namespace keelway::platform
