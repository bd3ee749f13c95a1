#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "logging/CThreadSafeQueue.h"
#include "logging/ErrorInfo.h"
#include "logging/StatusInfo.h"
#include "logging/StderrErrorRenderer.h"
#include "logging/ThreadInfo.h"
#include "platform/CriticalSection.h"
#include "platform/Thread.h"

class CErrorLogger;
class IErrorRenderer;

// Owns the error logging: the log directory, the error logger and the error queue with its
// threads. The single entry for logging from every other class.
//
// Threads: construction, PrepareErrorLog and destruction run while no other thread uses the
// manager; the logging operations run on any thread.
class CUtilityManager {
public:
    static constexpr size_t kDataLogDirPathBytes = 261;  // at most 260 characters

    CUtilityManager();
    // Ends and joins every error-log thread it started, then writes every line still queued
    // before the log file closes.
    virtual ~CUtilityManager();
    CUtilityManager(const CUtilityManager&) = delete;
    CUtilityManager& operator=(const CUtilityManager&) = delete;

    StatusInfo PrepareErrorLog();
    StatusInfo CreateDataLogDir();
    int16_t SetStartupTime(const uint32_t* pStartupTime);
    // szLogFileName: the 26-byte log file name field of the initialisation record.
    int16_t SetErrorLogFileName(const char* szLogFileName);
    int16_t SetErrorLogEnable(uint32_t value);
    int16_t SetErrorLogFileSize(uint32_t value);

    // Any thread. Formats on the calling thread, queues the line; never waits for the disk.
    StatusInfo LogErrorInfo(StatusInfo& out, const ErrorInfo& record);
    // Any thread. Written at once on the calling thread.
    StatusInfo LogThreadInfo(StatusInfo& out, const ThreadInfo& record);

    int16_t GetDataLogDirPath(char* buffer);  // buffer of at least 261 bytes
    CErrorLogger* GetErrorLogger();
    CThreadSafeQueue& GetErrorQueue() { return m_qErrorLog; }
    // Starts one more error-log thread; false when it could not be started. The manager
    // owns its threads and ends them at destruction.
    bool StartErrorLoggerThread();
    int16_t DisplayInUI(const ErrorInfo& record);

    // The host's display library; the default writes one line to standard error.
    // The renderer must outlive the manager or be replaced before it goes.
    void SetErrorRenderer(IErrorRenderer* renderer);

    // Waits until every queued line has been handed to the logger by an error-log thread.
    // false when nothing moved for timeoutMs (for example while no thread runs).
    bool WaitForErrorLogIdle(uint32_t timeoutMs);

    // Told of each error-log thread joined at destruction, with its exit code.
    using ThreadExitObserver = void (*)(void* context, uint32_t threadId, int exitCode);
    void SetThreadExitObserver(ThreadExitObserver observer, void* context);

    // Resets the record, sets its codes and message and logs it, when a utility manager exists.
    static void Report(ErrorInfo& record, int32_t errorCode, int32_t severity,
                       const char* message = nullptr, uint32_t status = 0);

    // The error-log thread: parameter is the utility manager. 0 after the stop, -1 after an
    // exception.
    static int ErrorLogThreadProc(void* parameter);

private:
    char m_szDataLogDirPath[kDataLogDirPathBytes] = {};
    CThreadSafeQueue m_qErrorLog;
    std::unique_ptr<CErrorLogger> m_pErrorLogger;  // null when it could not be created

    keelway::platform::CriticalSection m_csThreads;  // guards the thread list and observer
    std::vector<std::unique_ptr<keelway::platform::Thread>> m_vecErrorLogThreads;
    ThreadExitObserver m_pThreadExitObserver = nullptr;
    void* m_pThreadExitContext = nullptr;

    StderrErrorRenderer m_cDefaultRenderer;
    std::atomic<IErrorRenderer*> m_pErrorRenderer{nullptr};  // null: the default
};

// Created first at attach, destroyed last.
extern CUtilityManager* g_pcUtilityManager;
