#include "bench/common/CLatencySamples.h"

#include <algorithm>
#include <cmath>

namespace keelway::bench {

void CLatencySamples::Append(const CLatencySamples& other) {
    m_vSamples.insert(m_vSamples.end(), other.m_vSamples.begin(), other.m_vSamples.end());
}

double CLatencySamples::Quantile(double q) {
    if (m_vSamples.empty()) return 0.0;
    std::sort(m_vSamples.begin(), m_vSamples.end());
    double rank = std::ceil(q * static_cast<double>(m_vSamples.size()));
    size_t index = rank < 1.0 ? 0 : static_cast<size_t>(rank) - 1;
    if (index >= m_vSamples.size()) index = m_vSamples.size() - 1;
    return m_vSamples[index];
}

}  // namespace keelway::bench
