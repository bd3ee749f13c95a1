#pragma once
#include <cstdint>
#include <memory>

#include "logging/ErrorInfo.h"
#include "logging/StatusInfo.h"
#include "logging/ThreadInfo.h"

class CErrorLogger;
class IErrorRenderer;

// Owns the error logging: the log directory, the error logger and the error queue with its
// threads. The single entry for logging from every other class.
class CUtilityManager {
public:
    CUtilityManager();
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
    // Starts one more error-log thread; false when it could not be started. The manager
    // owns its threads and ends them at destruction.
    bool StartErrorLoggerThread();
    int16_t DisplayInUI(const ErrorInfo& record);

    // The host's display library; the default writes one line to standard error.
    // The renderer must outlive the manager or be replaced before it goes.
    void SetErrorRenderer(IErrorRenderer* renderer);

    // Resets the record, sets its codes and message and logs it, when a utility manager exists.
    static void Report(ErrorInfo& record, int32_t errorCode, int32_t severity,
                       const char* message = nullptr, uint32_t status = 0);

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// Created first at attach, destroyed last.
extern CUtilityManager* g_pcUtilityManager;
