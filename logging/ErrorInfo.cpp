#include "logging/ErrorInfo.h"

#include <cstring>

namespace {

// Copies at most max characters and always leaves the field terminated.
void CopyCut(char* field, size_t fieldBytes, const char* text, size_t max) {
    std::memset(field, 0, fieldBytes);
    if (text == nullptr) return;
    size_t length = strnlen(text, max);
    std::memcpy(field, text, length);
}

}  // namespace

ErrorInfo::ErrorInfo() {
    std::memset(szClassName, 0, sizeof(szClassName));
    std::memset(szFunctionName, 0, sizeof(szFunctionName));
    szMessage[0] = '\0';
}

ErrorInfo::ErrorInfo(const char* className, const char* functionName) {
    CopyCut(szClassName, sizeof(szClassName), className, sizeof(szClassName) - 1);
    CopyCut(szFunctionName, sizeof(szFunctionName), functionName, sizeof(szFunctionName) - 1);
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
