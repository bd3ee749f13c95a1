#include "queuing/CQueueText.h"

#include <cstring>

#include "platform/HostText.h"

namespace {

bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string CQueueText::Strip(const char* szText) {
    if (szText == nullptr) return std::string();
    const char* begin = szText;
    const char* end = szText + std::strlen(szText);
    while (begin < end && IsWhiteSpace(*begin)) ++begin;
    while (end > begin && IsWhiteSpace(end[-1])) --end;
    return std::string(begin, end);
}

bool CQueueText::Contains(const char* szText, const char* szNeedle) {
    if (szText == nullptr || szNeedle == nullptr) return false;
    return std::strstr(szText, szNeedle) != nullptr;
}

void CQueueText::CopyText(char* szOut, size_t nSize, const char* szText) {
    if (szOut == nullptr || nSize == 0) return;
    size_t n = 0;
    if (szText != nullptr) {
        while (n < nSize - 1 && szText[n] != '\0') ++n;
        std::memcpy(szOut, szText, n);
    }
    szOut[n] = '\0';
}

void CQueueText::NarrowToWide(const char* szText, keelway::mq::MqWChar* wszOut, size_t nCapacity) {
    keelway::platform::HostText::NarrowToWide(szText, wszOut, nCapacity);
}
