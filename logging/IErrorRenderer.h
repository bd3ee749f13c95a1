#pragma once
#include <cstdint>

#include "logging/ErrorDisplayInfo.h"

// The host's display of an error record to the user. Called on the failing thread, possibly
// from several threads at once.
class IErrorRenderer {
public:
    virtual ~IErrorRenderer() = default;
    // Shows the record of nLength bytes; -1 for failure.
    virtual int16_t RenderErrorInformation(const ErrorDisplayInfo* pRecord, int32_t nLength) = 0;
};
