#pragma once
#include <cstdint>
#include <cstring>

// The status record that many operations return by value. Callers test only nStatus.
struct StatusInfo {
    uint32_t dwErrorNumber = 0;  // operating-system error number, 0 when none
    int16_t nStatus = -1;        // 0 success, -1 failure
    char szText[1025] = {};

    static StatusInfo Success() {
        StatusInfo s;
        s.nStatus = 0;
        return s;
    }
    static StatusInfo Failure(uint32_t errorNumber = 0) {
        StatusInfo s;
        s.dwErrorNumber = errorNumber;
        return s;
    }
};
