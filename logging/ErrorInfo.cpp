#include "logging/ErrorInfo.h"

#include <cstring>

ErrorInfo::ErrorInfo() { szMessage[0] = '\0'; }

ErrorInfo::ErrorInfo(const char* className, const char* functionName)
    : szClassName(className != nullptr ? className : ""),
      szFunctionName(functionName != nullptr ? functionName : "") {
    szMessage[0] = '\0';
}

void ErrorInfo::Reset() {
    dwStatus = 0;
    nErrorCode = kFreshErrorCode;
    nSeverity = kFreshSeverity;
    nDisplayFlag = kFreshDisplayFlag;
    std::memset(szMessage, 0, sizeof(szMessage));
}

void ErrorInfo::Prepare(int32_t errorCode, int32_t severity, const char* message, uint32_t status) {
    nDisplayFlag = kFreshDisplayFlag;
    nErrorCode = errorCode;
    nSeverity = severity;
    dwStatus = status;
    // Only the message and its zero: every failure prepares a record, and nothing reads past
    // the zero.
    size_t length = message == nullptr ? 0 : strnlen(message, kMaxMessageCharacters);
    if (length > 0) std::memcpy(szMessage, message, length);
    szMessage[length] = '\0';
}
