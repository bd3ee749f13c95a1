// Quantiles of the delivery latencies of one interval.
#include <gtest/gtest.h>

#include "drainers/CLatencyHistogram.h"

namespace {

TEST(LatencyHistogramTest, EveryLatencyFallsIntoABucketWhoseBoundHoldsIt) {
    for (uint64_t ns : {0ull, 1023ull, 1024ull, 5000ull, 123456ull, 1000000000ull, 86400000000000ull}) {
        const size_t bucket = CLatencyHistogram::BucketOf(ns);
        EXPECT_LE(ns, CLatencyHistogram::UpperBoundNs(bucket)) << ns;
        if (bucket > 0) {
            EXPECT_GT(ns, CLatencyHistogram::UpperBoundNs(bucket - 1)) << ns;
        }
        // A quarter octave: the bound is at most a quarter above the latency (past the first µs).
        if (ns >= 4096) {
            EXPECT_LE(CLatencyHistogram::UpperBoundNs(bucket), ns + ns / 4 + 1) << ns;
        }
    }
}

TEST(LatencyHistogramTest, QuantilesCoverOnlyTheInterval) {
    CLatencyHistogram histogram;
    for (int i = 0; i < 1000; ++i) histogram.Add(1000000);  // 1 ms, before the interval
    CLatencyHistogram::Counts before, after;
    uint64_t sum = 0, count = 0;
    histogram.Read(before, sum, count);
    histogram.TakeIntervalMax();
    for (int i = 0; i < 98; ++i) histogram.Add(10000);  // 10 µs
    histogram.Add(50000000);                           // 50 ms
    histogram.Add(60000000);                           // 60 ms
    histogram.Read(after, sum, count);
    const uint64_t max = histogram.TakeIntervalMax();
    EXPECT_EQ(60000000u, max);
    EXPECT_EQ(1100u, count);
    const uint64_t p50 = CLatencyHistogram::Quantile(before, after, 0.5, max);
    EXPECT_GE(p50, 10000u);
    EXPECT_LT(p50, 12500u);
    const uint64_t p99 = CLatencyHistogram::Quantile(before, after, 0.99, max);
    EXPECT_GE(p99, 50000000u);
    EXPECT_LE(p99, 60000000u);
    EXPECT_EQ(0u, CLatencyHistogram::Quantile(after, after, 0.5, 0));
}

}  // namespace
