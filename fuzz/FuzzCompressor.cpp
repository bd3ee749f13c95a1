// The compressor from arbitrary bytes: technique, output capacity and payload. A body that
// comes back must decode to the payload and fit its capacity; a refusal must write nothing
// past the buffer.
//
// Input: byte 0 the technique (modulo 5: 0, 2, 3, or one of the unknown 1 and 4), bytes 1-2 the
// output capacity (little-endian, 0 to 65535), the rest the payload (up to 9000 bytes, so that
// the 8192-byte limit is crossed).
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSandbox.h"
#include "compression/CCompressor.h"
#include "logging/CUtilityManager.h"

namespace {

constexpr uint8_t kCanary = 0xA5;
constexpr size_t kCanaryBytes = 64;

void EnsureUtilityManager() {
    static bool made = [] {
        fuzz::Sandbox::Get();
        g_pcUtilityManager = new CUtilityManager();
        g_pcUtilityManager->PrepareErrorLog();
        // Lines are counted and dropped, so a long run does not fill the disk or the queue.
        g_pcUtilityManager->SetErrorLogEnable(0);
        g_pcUtilityManager->StartErrorLoggerThread();
        return true;
    }();
    (void)made;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool DecodeBase64(const uint8_t* text, uint32_t length, std::vector<uint8_t>& out) {
    if (length % 4 != 0) return false;
    for (uint32_t i = 0; i < length; i += 4) {
        int v[4];
        int fill = 0;
        for (int k = 0; k < 4; ++k) {
            char c = static_cast<char>(text[i + k]);
            if (c == '=' && i + 4 == length && k >= 2) {
                v[k] = 0;
                ++fill;
            } else {
                if (fill > 0) return false;
                v[k] = Base64Value(c);
                if (v[k] < 0) return false;
            }
        }
        uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<uint8_t>(group >> 16));
        if (fill < 2) out.push_back(static_cast<uint8_t>(group >> 8));
        if (fill < 1) out.push_back(static_cast<uint8_t>(group));
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 9003) return 0;
    EnsureUtilityManager();
    static const uint32_t kTechniques[5] = {0, 2, 3, 1, 4};
    const uint32_t technique = kTechniques[data[0] % 5];
    const uint32_t capacity = data[1] | (static_cast<uint32_t>(data[2]) << 8);
    std::vector<uint8_t> payload(data + 3, data + size);

    CCompressor compressor;
    const int16_t init = compressor.InitialiseCompressor(technique);
    fuzz::Require((init == 0) == (technique == 0 || technique == 2 || technique == 3),
                  "initialisation does not match the technique");

    std::vector<uint8_t> output(capacity + kCanaryBytes, kCanary);
    uint32_t outLength = 0xDEADBEEF;
    const int32_t ok = compressor.CompressData(payload.empty() ? nullptr : payload.data(),
                                               static_cast<uint32_t>(payload.size()),
                                               output.data(), capacity, outLength);
    for (size_t i = capacity; i < output.size(); ++i) {
        fuzz::Require(output[i] == kCanary, "body written past its capacity");
    }
    if (ok != 1) return 0;
    fuzz::Require(init == 0, "an uninitialised compressor made a body");
    fuzz::Require(payload.size() <= CCompressor::kMaxSourceLength, "a payload over the limit was taken");
    fuzz::Require(outLength <= capacity, "body length over the capacity");

    std::vector<uint8_t> decoded;
    if (technique == 0) {
        decoded.assign(output.begin(), output.begin() + outLength);
    } else if (technique == 2) {
        decoded.resize(payload.size() + 1);
        uLongf length = static_cast<uLongf>(decoded.size());
        const int rc = uncompress(decoded.data(), &length, output.data(), outLength);
        fuzz::Require(rc == Z_OK, "the compressed body is not one zlib stream");
        decoded.resize(length);
    } else {
        fuzz::Require(DecodeBase64(output.data(), outLength, decoded), "the body is not Base64 text");
    }
    fuzz::Require(decoded == payload, "the body does not give back the payload");
    return 0;
}
