#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace keelway::bench {

// Per-call latencies in nanoseconds, kept in an array reserved before the measured loop so that
// recording a sample never allocates.
class CLatencySamples {
public:
    explicit CLatencySamples(size_t capacity = 0) { m_vSamples.reserve(capacity); }

    void Reserve(size_t capacity) { m_vSamples.reserve(capacity); }
    void Add(uint64_t nanoseconds) {
        if (m_vSamples.size() < m_vSamples.capacity()) {
            m_vSamples.push_back(nanoseconds > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(nanoseconds));
        }
    }
    void Append(const CLatencySamples& other);
    size_t Count() const { return m_vSamples.size(); }
    void Clear() { m_vSamples.clear(); }

    // The q-quantile (0..1) in nanoseconds, nearest rank; 0 without samples. Sorts the samples.
    double Quantile(double q);

private:
    std::vector<uint32_t> m_vSamples;
};

}  // namespace keelway::bench
