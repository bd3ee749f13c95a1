#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// Delivery latencies in buckets of a quarter octave (about 19 % wide) from 1 µs to days, counted
// with relaxed atomic increments by the send threads and read by the statistics thread, which
// takes quantiles of what was added between two of its reads.
//
// Threads: Add on any thread; Read and TakeIntervalMax on the statistics thread only.
class CLatencyHistogram {
public:
    static constexpr size_t kBuckets = 160;
    using Counts = std::array<uint64_t, kBuckets>;

    // Send thread: one delivery of nNanoseconds.
    void Add(uint64_t nNanoseconds);
    // Statistics thread: the cumulative counts, their sum in nanoseconds and their number.
    void Read(Counts& aCounts, uint64_t& nSumNs, uint64_t& nCount) const;
    // Statistics thread: the largest latency since the last call, and starts the next interval.
    uint64_t TakeIntervalMax();

    static size_t BucketOf(uint64_t nNanoseconds);
    // The largest latency that falls into a bucket.
    static uint64_t UpperBoundNs(size_t nBucket);
    // The q-quantile (0 < q <= 1) of the counts added between aBefore and aAfter, as the upper
    // bound of its bucket, never above nMaxNs; 0 when none was added.
    static uint64_t Quantile(const Counts& aBefore, const Counts& aAfter, double q, uint64_t nMaxNs);

private:
    std::array<std::atomic<uint64_t>, kBuckets> m_aBuckets{};
    std::atomic<uint64_t> m_nSumNs{0};
    std::atomic<uint64_t> m_nCount{0};
    std::atomic<uint64_t> m_nIntervalMaxNs{0};
};
