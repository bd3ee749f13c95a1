#include "platform/Clock.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace keelway::platform {

namespace {

// The fixed readings; the flag lets the common (system) path skip the lock.
std::atomic<bool> g_fixed{false};
std::mutex g_fixedMutex;
LocalTime g_fixedLocal;
int64_t g_fixedSeconds = 0;

LocalTime FromTm(const std::tm& tm, int millisecond) {
    LocalTime out;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.millisecond = millisecond;
    return out;
}

}  // namespace

LocalTime Clock::Now() {
    if (g_fixed.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_fixedMutex);
        if (g_fixed.load(std::memory_order_relaxed)) return g_fixedLocal;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm tm{};
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &tm);
    return FromTm(tm, static_cast<int>(now.tv_nsec / 1000000));
}

LocalTime Clock::NowToTheSecond() {
    if (g_fixed.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_fixedMutex);
        if (g_fixed.load(std::memory_order_relaxed)) {
            LocalTime fixed = g_fixedLocal;
            fixed.millisecond = 0;
            return fixed;
        }
    }
    thread_local time_t t_nSecond = -1;
    thread_local LocalTime t_local;
    const time_t now = std::time(nullptr);
    if (now != t_nSecond) {
        std::tm tm{};
        localtime_r(&now, &tm);
        t_local = FromTm(tm, 0);
        t_nSecond = now;
    }
    return t_local;
}

int64_t Clock::SecondsSince1970() {
    if (g_fixed.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_fixedMutex);
        if (g_fixed.load(std::memory_order_relaxed)) return g_fixedSeconds;
    }
    return static_cast<int64_t>(std::time(nullptr));
}

LocalTime Clock::ToLocal(int64_t secondsSince1970) {
    std::tm tm{};
    time_t seconds = static_cast<time_t>(secondsSince1970);
    localtime_r(&seconds, &tm);
    return FromTm(tm, 0);
}

void Clock::SetFixed(const LocalTime& local, int64_t secondsSince1970) {
    std::lock_guard<std::mutex> lock(g_fixedMutex);
    g_fixedLocal = local;
    g_fixedSeconds = secondsSince1970;
    g_fixed.store(true, std::memory_order_release);
}

void Clock::UseSystem() {
    std::lock_guard<std::mutex> lock(g_fixedMutex);
    g_fixed.store(false, std::memory_order_release);
}

}  // namespace keelway::platform
