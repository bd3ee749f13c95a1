#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include <zlib.h>

namespace keelway::bench {

// Plain zlib compression of one payload after another on one stream (zlib wrapper, default
// level): the limit of the compressing send technique. One deflater per thread.
class CPlainDeflater {
public:
    CPlainDeflater();
    ~CPlainDeflater();
    CPlainDeflater(const CPlainDeflater&) = delete;
    CPlainDeflater& operator=(const CPlainDeflater&) = delete;

    bool IsReady() const { return m_bReady; }
    // Compresses data into out (resized to the stream's length); false on a zlib failure.
    bool Compress(const void* data, size_t length, std::vector<uint8_t>* out);

private:
    z_stream m_stStream{};
    bool m_bReady = false;
};

}  // namespace keelway::bench
