#pragma once
#include <string>

#include "statistics/StatisticsSnapshot.h"

// The statistics file's text: one JSON object with "version", "time", "interval_ms",
// "instances" (one object per recovery instance) and "total".
class CStatisticsJson {
public:
    static std::string Format(const StatisticsSnapshot& cSnapshot);
};
