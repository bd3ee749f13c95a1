#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "logging/ErrorInfo.h"
#include "logging/ErrorLogItem.h"
#include "logging/StatusInfo.h"
#include "logging/ThreadInfo.h"
#include "platform/AppendFile.h"
#include "platform/Clock.h"
#include "platform/CriticalSection.h"

class CUtilityManager;

// Turns error records into lines for the error queue and writes lines to the dated error log
// file, starting a new file when the size limit is passed. Owned by the utility manager.
//
// Threads: QueueErrorInfo runs on any thread without the logger's lock. Every operation that
// touches the file, its name or the byte count holds m_csLogger (re-entrant; they call one
// another). The enable value and the size limit are written without the lock.
class CErrorLogger {
public:
    static constexpr size_t kLogFileNameBytes = 38;       // at most 37 characters
    static constexpr size_t kConfiguredNameCharacters = 25;
    static constexpr uint32_t kLineBytes = 512;            // counted per line; 511 characters kept
    static constexpr uint32_t kDefaultMaxFileSizeMB = 100;
    static constexpr const char* kDefaultTail = "ZAZErrorsLog.txt";

    // pOwner: the utility manager that holds the error queue and the log directory.
    explicit CErrorLogger(CUtilityManager* pOwner);
    virtual ~CErrorLogger();
    CErrorLogger(const CErrorLogger&) = delete;
    CErrorLogger& operator=(const CErrorLogger&) = delete;

    // The first file: named by the current time and the default tail.
    StatusInfo OpenDefaultLogFile();
    // Takes 25 characters of the configured name and opens the file named by the startup
    // time and that name. -1 for a name that could lead outside the log directory
    // ('/', '\\', "..", control characters); the current file then stays as it is.
    int16_t SetLogFileName(const char* szConfiguredName);
    int16_t SetLogStartupTime(uint32_t nStartupTime);

    // Any thread: records the raw fields of the line and queues them on the owner's error
    // queue; the error-log thread formats them.
    StatusInfo QueueErrorInfo(const ErrorInfo& record);
    // The same without the status record (which costs a kilobyte to clear and copy); false
    // when no item could be had.
    bool QueueErrorLine(const ErrorInfo& record);
    // The error line of a queued item, zero-terminated, into szLine (kLineBytes); returns its
    // length.
    static size_t FormatErrorLine(const ErrorLogItem& item, char* szLine);
    // Error-log thread: formats the item's line and writes it.
    StatusInfo WriteErrorItem(const ErrorLogItem& item);
    // Error-log thread: writes the lines of count items in order, as many as fit to one write of
    // the file, each under the rules of WriteLogLine (opened when closed, counted, a new file
    // past the size limit, dropped when not enabled; lost when it cannot be written, the next
    // line going on). *pnTaken counts the items taken so far; when this throws, the items from
    // *pnTaken on were not touched.
    void WriteErrorItems(ErrorLogItem* const* items, size_t count, size_t* pnTaken);
    // Any thread: hands a popped item back for reuse, so that a failing thread takes a spare
    // instead of allocating what another thread frees (which makes both wait on the heap).
    void RecycleItem(ErrorLogItem* item);
    // The same for count items at once, with one hold of the spares' lock.
    void RecycleItems(ErrorLogItem* const* items, size_t count);
    // Any thread: formats the thread line and writes it at once.
    StatusInfo WriteThreadInfo(const ThreadInfo& record);
    // Writes one line (opening the file when it is closed); nLength is what it counts.
    StatusInfo WriteLogLine(const char* szText, uint32_t nLength);
    StatusInfo OpenLogFile();
    StatusInfo AppendLogLine(const char* szText, uint32_t nLength);
    void CloseLogFile();

    // 1: lines are written; anything else: lines are counted and dropped.
    void SetLogEnable(uint32_t value) { m_nLogEnable.store(value, std::memory_order_relaxed); }
    uint32_t GetLogEnable() const { return m_nLogEnable.load(std::memory_order_relaxed); }
    void SetMaxFileSizeMB(uint32_t value) { m_nMaxFileSizeMB.store(value, std::memory_order_relaxed); }
    uint32_t GetMaxFileSizeMB() const { return m_nMaxFileSizeMB.load(std::memory_order_relaxed); }
    // The current file name, without directory.
    std::string GetLogFileName();

    static const char* SeverityText(int32_t severity);
    static const char* ErrorText(int32_t errorCode);
    static const char* ThreadStateText(uint32_t state);

private:
    // REQUIRES: m_csLogger held. The stamp of the given time followed by the tail, cut.
    void MakeLogFileName(const keelway::platform::LocalTime& time, const char* tail);
    bool SizeLimitPassed() const;

    ErrorLogItem* TakeSpareItem();

    // Lines gathered for one write: up to kBatchLines lines in kBatchBytes.
    static constexpr size_t kBatchBytes = 64 * 1024;
    static constexpr size_t kBatchLines = 256;
    struct Batch {
        char text[kBatchBytes];
        uint32_t lineEnd[kBatchLines];  // where each gathered line ends in text
        uint32_t lineCounted[kBatchLines];  // what each line counted toward the size limit
        size_t nLines = 0;
        size_t nUsed = 0;
    };
    // REQUIRES: m_csLogger held. Writes the gathered lines and empties the batch. When the write
    // fails the file is closed: the line it failed in is lost and the lines after it are written
    // one by one, each opening the file again, as if every line had been a write of its own.
    void WriteBatch(Batch& batch);
    // REQUIRES: m_csLogger held. One write of whole lines with their ends; on failure the file
    // is closed.
    StatusInfo WriteToFile(const char* bytes, size_t length);

    // Spare items for QueueErrorInfo, linked through their pNextSpare, the latest recycled first
    // (the warmest). At most kMaxSpareItems at rest; while the error-log thread drains more at a
    // time, as many as the largest drain of the last kDrainsKept (up to kMaxSpareItemsInBurst),
    // so that the failing threads of a burst fill the items it wrote instead of allocating new
    // ones, whose first touches cost them more than the line, and the short drains between the
    // long ones of a burst trim nothing. Past kDrainsKept drains without one as long, the limit
    // halves; the excess is trimmed 64 a drain.
    static constexpr size_t kMaxSpareItems = 256;
    static constexpr size_t kMaxSpareItemsInBurst = 4096;
    static constexpr size_t kDrainsKept = 64;
    // The spares are taken by failing threads and the file's fields written by the error-log
    // thread line by line: each group has cache lines of its own.
    alignas(64) keelway::platform::CriticalSection m_csSpare;  // guards the spares only; innermost
    ErrorLogItem* m_pSpare = nullptr;
    size_t m_nSpare = 0;
    size_t m_nLongestDrain = 0;      // the longest drain lately
    size_t m_nDrainsSinceLongest = 0;
    alignas(64) CUtilityManager* const m_pOwner;
    keelway::platform::AppendFile m_fileErrorLog;       // guarded by m_csLogger
    char m_szLogFileName[kLogFileNameBytes] = {};        // guarded by m_csLogger
    keelway::platform::CriticalSection m_csLogger;
    std::unique_ptr<Batch> m_pBatch;                     // guarded by m_csLogger; made at first use
    int32_t m_nStartupTime = 0;                          // guarded by m_csLogger
    // 64 bits, so that limits of 2048 MB and more compare without wrapping.
    int64_t m_nBytesWritten = 0;                         // guarded by m_csLogger
    std::atomic<uint32_t> m_nLogEnable{1};
    std::atomic<uint32_t> m_nMaxFileSizeMB{kDefaultMaxFileSizeMB};
};
