#pragma once
#include <cstdint>

// One queued error line, from the logger's QueueErrorInfo to the error-log thread: the raw
// fields of the line as the failing thread recorded them. The error-log thread formats it
// (CErrorLogger::FormatErrorLine), so the caller pays for copies only. One allocation per
// line, reused: the logger keeps written items as spares. Owned by the queue while queued,
// released by whoever pops it.
struct ErrorLogItem {
    static constexpr uint32_t kLineBytes = 512;

    // Every field a failing thread writes sits in the first cache lines, the message's start
    // included, so that filling an item touches as few lines as the text needs.
    ErrorLogItem* pNextSpare = nullptr;  // links the logger's spare items
    uint32_t nLength = kLineBytes;  // what the line counts toward the size limit
    int32_t nHour = 0;  // local time of logging
    int32_t nMinute = 0;
    int32_t nSecond = 0;
    uint32_t dwStatus = 0;
    int32_t nErrorCode = 0;
    int32_t nSeverity = 0;
    char szClassName[49] = {};
    char szFunctionName[49] = {};
    // No more of the message can reach a line of kLineBytes - 1 characters.
    char szMessage[kLineBytes] = {};
};
