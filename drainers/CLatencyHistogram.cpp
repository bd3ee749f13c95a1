#include "drainers/CLatencyHistogram.h"

#include <cmath>

namespace {
constexpr int kUnitShift = 10;  // buckets count in units of 1024 ns
}

size_t CLatencyHistogram::BucketOf(uint64_t nNanoseconds) {
    const uint64_t v = nNanoseconds >> kUnitShift;
    if (v < 4) return static_cast<size_t>(v);
    int nOctave = 63;
    while ((v >> nOctave) == 0) --nOctave;
    const uint64_t nQuarter = (v >> (nOctave - 2)) & 3u;
    const size_t nBucket = static_cast<size_t>(nOctave) * 4 + static_cast<size_t>(nQuarter) - 4;
    return nBucket < kBuckets ? nBucket : kBuckets - 1;
}

uint64_t CLatencyHistogram::UpperBoundNs(size_t nBucket) {
    if (nBucket < 4) return ((static_cast<uint64_t>(nBucket) + 1) << kUnitShift) - 1;
    const size_t nOctave = (nBucket + 4) / 4;
    const uint64_t nQuarter = (nBucket + 4) % 4;
    return (((4 + nQuarter + 1) << (nOctave - 2)) << kUnitShift) - 1;
}

void CLatencyHistogram::Add(uint64_t nNanoseconds) {
    m_aBuckets[BucketOf(nNanoseconds)].fetch_add(1, std::memory_order_relaxed);
    m_nSumNs.fetch_add(nNanoseconds, std::memory_order_relaxed);
    m_nCount.fetch_add(1, std::memory_order_relaxed);
    uint64_t nMax = m_nIntervalMaxNs.load(std::memory_order_relaxed);
    while (nNanoseconds > nMax &&
           !m_nIntervalMaxNs.compare_exchange_weak(nMax, nNanoseconds, std::memory_order_relaxed)) {
    }
}

void CLatencyHistogram::Read(Counts& aCounts, uint64_t& nSumNs, uint64_t& nCount) const {
    nCount = m_nCount.load(std::memory_order_relaxed);
    nSumNs = m_nSumNs.load(std::memory_order_relaxed);
    for (size_t i = 0; i < kBuckets; ++i) aCounts[i] = m_aBuckets[i].load(std::memory_order_relaxed);
}

uint64_t CLatencyHistogram::TakeIntervalMax() { return m_nIntervalMaxNs.exchange(0, std::memory_order_relaxed); }

uint64_t CLatencyHistogram::Quantile(const Counts& aBefore, const Counts& aAfter, double q, uint64_t nMaxNs) {
    uint64_t nTotal = 0;
    for (size_t i = 0; i < kBuckets; ++i) nTotal += aAfter[i] - aBefore[i];
    if (nTotal == 0) return 0;
    const uint64_t nRank = static_cast<uint64_t>(std::ceil(q * static_cast<double>(nTotal)));
    uint64_t nSeen = 0;
    for (size_t i = 0; i < kBuckets; ++i) {
        nSeen += aAfter[i] - aBefore[i];
        if (nSeen >= nRank) {
            const uint64_t nBound = UpperBoundNs(i);
            return nMaxNs != 0 && nBound > nMaxNs ? nMaxNs : nBound;
        }
    }
    return nMaxNs;
}
