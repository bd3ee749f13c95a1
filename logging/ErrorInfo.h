#pragma once
#include <cstddef>
#include <cstdint>

// The error record that every failing operation fills and hands to the utility manager.
struct ErrorInfo {
    static constexpr int32_t kFreshErrorCode = -9999;
    static constexpr int32_t kFreshSeverity = -500;
    static constexpr int32_t kFreshDisplayFlag = -1;
    static constexpr size_t kMaxMessageCharacters = 256;

    uint32_t dwStatus = 0;  // OS error number or compression library result code; 0 when none
    int32_t nErrorCode = kFreshErrorCode;
    int32_t nSeverity = kFreshSeverity;
    int32_t nDisplayFlag = kFreshDisplayFlag;  // 1: show to the user before logging
    // Like the message, each read up to its terminating zero only.
    char szClassName[49];
    char szFunctionName[49];
    // Read up to its terminating zero only. A record is made on entry to every operation, so
    // making one clears just the first byte here; Prepare writes the message and its zero, and
    // Reset clears the whole field.
    char szMessage[1025];

    // Fresh values, empty names and message.
    ErrorInfo();
    // A fresh record naming the operation; both names are cut to 48 characters.
    ErrorInfo(const char* className, const char* functionName);

    // Back to fresh values; the class and function names stay.
    void Reset();
    // Fresh codes, then the codes and a message (cut to 256 characters; null means none).
    void Prepare(int32_t errorCode, int32_t severity, const char* message = nullptr,
                 uint32_t status = 0);
};
