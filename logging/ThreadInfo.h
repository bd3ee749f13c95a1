#pragma once
#include <cstdint>

// One change of state of a worker thread, logged through the utility manager's LogThreadInfo.
struct ThreadInfo {
    uint32_t dwThreadID = 0;
    uint32_t dwTime = 0;        // seconds since 1970
    uint32_t dwThreadKind = 0;  // 1: drainer thread; not printed
    uint32_t dwState = 0;       // 0..5, see the thread state texts
    char szName[33] = {};
};
