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

LocalTime FromSystemTime(const SYSTEMTIME& time) {
    LocalTime out;
    out.year = time.wYear;
    out.month = time.wMonth;
    out.day = time.wDay;
    out.hour = time.wHour;
    out.minute = time.wMinute;
    out.second = time.wSecond;
    out.millisecond = time.wMilliseconds;
    return out;
}

}  // namespace

LocalTime Clock::Now() {
    LocalTime fixed;
    if (ReadFixed(g_fixedLocal, &fixed)) return fixed;
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return FromSystemTime(now);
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
    // The system's own time zone, the one GetLocalTime reads (never TZ of the C runtime), so every
    // file name and line of the process tells the same local time.
    constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;
    LocalTime out;
    if (secondsSince1970 < 0) return out;
    const uint64_t ticks = static_cast<uint64_t>(secondsSince1970) * 10000000ULL + kUnixEpochIn100ns;
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utcTime{}, local{};
    if (!::FileTimeToSystemTime(&utc, &utcTime) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &local)) {
        return out;
    }
    return FromSystemTime(local);  // whole seconds: no milliseconds in the count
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
