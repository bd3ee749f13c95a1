#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/AutoResetEvent.h"
#include "platform/Thread.h"
#include "statistics/CStatisticsCollector.h"

// The statistics thread: every interval it takes a snapshot and replaces
// <cwd>/ZAZLogs/keelway-stats.json with it, and, when a Prometheus directory is set,
// keelway.prom there (each written beside its name, then renamed over it, so that a reader
// never sees a part). The host's calls never wait for it: it only reads the counters and takes
// each send drainer's store lock for one walk.
//
// Settings: kIntervalVariable (milliseconds; unset or 0: no statistics), kPrometheusVariable.
// Threads: Start and Stop on the host's lifecycle thread; the rest on the statistics thread.
class CStatisticsThread {
public:
    static constexpr const char* kIntervalVariable = "KEELWAY_STATS_INTERVAL_MS";
    static constexpr const char* kPrometheusVariable = "KEELWAY_STATS_PROMETHEUS_DIR";
    static constexpr const char* kStatisticsFileName = "keelway-stats.json";
    static constexpr const char* kPrometheusFileName = "keelway.prom";
    static constexpr const char* kLogDirName = "ZAZLogs";

    // The interval the environment asks for; 0 when statistics are off.
    static uint32_t IntervalFromEnvironment();

    CStatisticsThread(CStatisticsCollector cCollector, uint32_t nIntervalMs);
    ~CStatisticsThread();  // Stop()
    CStatisticsThread(const CStatisticsThread&) = delete;
    CStatisticsThread& operator=(const CStatisticsThread&) = delete;

    // false when the thread could not be started.
    bool Start();
    // Ends the thread after one last snapshot (taken once the send threads have ended, it holds
    // their final counts). Safe to call twice.
    void Stop();

    // Takes one snapshot and writes the files; false when a file could not be written.
    bool WriteSnapshot();

private:
    static int ThreadMain(void* pSelf);
    void Run();

    CStatisticsCollector m_cCollector;
    const uint32_t m_nIntervalMs;
    std::string m_strStatisticsFile;  // empty: the log directory could not be had
    std::string m_strPrometheusFile;  // empty: none asked for
    keelway::platform::AutoResetEvent m_stop;
    std::atomic<bool> m_bStopping{false};
    std::unique_ptr<keelway::platform::Thread> m_pThread;
};
