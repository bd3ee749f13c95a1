#pragma once
#include <string>

#include "statistics/StatisticsSnapshot.h"

// The statistics in Prometheus' text exposition format (version 0.0.4), for node_exporter's
// textfile collector: one series per recovery instance, labelled recovery_id (never
// "instance", which Prometheus gives every target); no total series, which a query sums.
class CPrometheusText {
public:
    static std::string Format(const StatisticsSnapshot& cSnapshot);
};
