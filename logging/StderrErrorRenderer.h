#pragma once
#include "logging/IErrorRenderer.h"

// The display used when the host supplies none: the record as one line on standard error.
class StderrErrorRenderer : public IErrorRenderer {
public:
    int16_t RenderErrorInformation(const ErrorDisplayInfo* pRecord, int32_t nLength) override;
};
