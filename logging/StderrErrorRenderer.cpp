#include "logging/StderrErrorRenderer.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/StandardStreams.h"

int16_t StderrErrorRenderer::RenderErrorInformation(const ErrorDisplayInfo* pRecord,
                                                    int32_t nLength) {
    if (pRecord == nullptr || nLength < static_cast<int32_t>(sizeof(ErrorDisplayInfo))) return -1;
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "severity %d | ", static_cast<int>(pRecord->nSeverity));
    std::string text(prefix);
    text.append(pRecord->szMessage, strnlen(pRecord->szMessage, sizeof(pRecord->szMessage) - 1));
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';  // one record, one line
    }
    // Standard error on every platform: the message box of the platform is for the failed
    // allocation only.
    keelway::platform::StandardStreams::WriteErr("Keelway Error Information: " + text + "\n");
    return 0;
}
