#pragma once
#include <cstdint>

// One queued error line, from the logger's QueueErrorInfo to the error-log thread. The text
// lives inside the item, so queuing a line costs one allocation. Owned by the queue while
// queued, released by whoever pops it.
struct ErrorLogItem {
    static constexpr uint32_t kLineBytes = 512;

    char szText[kLineBytes] = {};  // the zero-terminated line
    uint32_t nLength = kLineBytes;
};
