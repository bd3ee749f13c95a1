#include "logging/ErrorInfo.h"

#include <cstring>

namespace {

// Copies at most max characters and their terminating zero; the field is read up to the zero
// only, so the bytes after it are left as they are (a record is made on entry to every operation).
void CopyCut(char* field, const char* text, size_t max) {
    const size_t length = text == nullptr ? 0 : strnlen(text, max);
    if (length > 0) std::memcpy(field, text, length);
    field[length] = '\0';
}

}  // namespace

ErrorInfo::ErrorInfo() {
    szClassName[0] = '\0';
    szFunctionName[0] = '\0';
    szMessage[0] = '\0';
}

ErrorInfo::ErrorInfo(const char* className, const char* functionName) {
    CopyCut(szClassName, className, sizeof(szClassName) - 1);
    CopyCut(szFunctionName, functionName, sizeof(szFunctionName) - 1);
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
