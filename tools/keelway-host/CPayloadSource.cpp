#include "tools/keelway-host/CPayloadSource.h"

#include <cstdio>

#include "platform/PrivateFiles.h"

namespace keelway::host {

namespace {
// Longest prefix of a generated payload: "KWH|t=255|n=18446744073709551615|".
constexpr uint32_t kLongestPrefix = 34;

const char* const kSymbols[] = {"VOD.L", "BARC.L", "HSBA.L", "BP.L", "AZN.L", "GSK.L", "RIO.L",
                                "ULVR.L", "SHEL.L", "LLOY.L", "TSCO.L", "NG.L"};
}  // namespace

CPayloadSource::CPayloadSource(uint32_t size) : m_nSize(size) {}

bool CPayloadSource::LoadFile(const std::string& path, uint32_t maxLength, std::string* error) {
    std::string bytes;
    if (!keelway::platform::PrivateFiles::ReadWholeFile(path, &bytes)) {
        *error = "cannot read the payload file " + path;
        return false;
    }
    m_vFilePayloads.clear();
    size_t start = 0;
    size_t lineNumber = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        ++lineNumber;
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > maxLength) {
            *error = path + ": line " + std::to_string(lineNumber) + " holds " +
                     std::to_string(line.size()) + " bytes, more than " + std::to_string(maxLength);
            return false;
        }
        if (!line.empty()) m_vFilePayloads.push_back(std::move(line));
        start = end + 1;
    }
    if (m_vFilePayloads.empty()) {
        *error = path + " holds no payload";
        return false;
    }
    return true;
}

void CPayloadSource::Payload(uint32_t thread, uint64_t threadOffset, uint64_t index,
                             std::string* out) const {
    if (!m_vFilePayloads.empty()) {
        *out = m_vFilePayloads[(threadOffset + index) % m_vFilePayloads.size()];
        return;
    }
    char field[96];
    int n = std::snprintf(field, sizeof(field), "KWH|t=%u|n=%llu|", thread,
                          static_cast<unsigned long long>(index));
    out->assign(field, static_cast<size_t>(n));
    // Order entries, one after the other as far as the size asks: realistic host traffic, with
    // the redundancy such text has.
    const uint64_t message = threadOffset + index;
    for (uint64_t j = 0; out->size() < m_nSize; ++j) {
        const uint64_t k = message * 7 + j;
        n = std::snprintf(field, sizeof(field),
                          "35=D|11=ORD%08llu|55=%s|54=%d|38=%llu|44=%llu.%02llu|59=0|60=20261222-%02llu:%02llu:%02llu.%03llu|",
                          static_cast<unsigned long long>(message * 16 + j), kSymbols[(k * 5) % 12],
                          static_cast<int>(1 + k % 2), static_cast<unsigned long long>(100 * (1 + (k * 13) % 50)),
                          static_cast<unsigned long long>(100 + (k * 37) % 900),
                          static_cast<unsigned long long>((k * 53) % 100),
                          static_cast<unsigned long long>(8 + (message / 3600) % 9),
                          static_cast<unsigned long long>((message / 60) % 60),
                          static_cast<unsigned long long>(message % 60),
                          static_cast<unsigned long long>((k * 71) % 1000));
        out->append(field, static_cast<size_t>(n));
    }
    out->resize(m_nSize);
}

bool CPayloadSource::Unique() const { return m_vFilePayloads.empty() && m_nSize >= kLongestPrefix; }

std::string CPayloadSource::Describe() const {
    if (!m_vFilePayloads.empty()) {
        return std::to_string(m_vFilePayloads.size()) + " payloads from a file";
    }
    return "generated payloads of " + std::to_string(m_nSize) + " bytes";
}

}  // namespace keelway::host
