#include "bench/common/CPlainDeflater.h"

namespace keelway::bench {

CPlainDeflater::CPlainDeflater() { m_bReady = deflateInit(&m_stStream, Z_DEFAULT_COMPRESSION) == Z_OK; }

CPlainDeflater::~CPlainDeflater() {
    if (m_bReady) deflateEnd(&m_stStream);
}

bool CPlainDeflater::Compress(const void* data, size_t length, std::vector<uint8_t>* out) {
    if (!m_bReady || deflateReset(&m_stStream) != Z_OK) return false;
    out->resize(deflateBound(&m_stStream, static_cast<uLong>(length)));
    m_stStream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    m_stStream.avail_in = static_cast<uInt>(length);
    m_stStream.next_out = out->data();
    m_stStream.avail_out = static_cast<uInt>(out->size());
    if (deflate(&m_stStream, Z_FINISH) != Z_STREAM_END) return false;
    out->resize(m_stStream.total_out);
    return true;
}

}  // namespace keelway::bench
