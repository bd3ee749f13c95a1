#include "compression/CCompressionLibrary.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include <zlib.h>

// One deflate stream per instance, set up once and reset for every input, so that a
// compressor does not pay zlib's set-up for each payload.
struct CCompressionLibrary::Instance {
    z_stream stream;
};

namespace {

std::atomic<CCompressionLibrary*> g_pLibraryInUse{nullptr};

int16_t ResultOfZlib(int nZlibResult) {
    switch (nZlibResult) {
        case Z_MEM_ERROR: return CCompressionLibrary::kResultOutOfMemory;
        case Z_BUF_ERROR: return CCompressionLibrary::kResultBufferError;
        case Z_STREAM_ERROR: return CCompressionLibrary::kResultStreamError;
        case Z_DATA_ERROR: return CCompressionLibrary::kResultDataError;
        default: return CCompressionLibrary::kResultUnexpected;
    }
}

}  // namespace

CCompressionLibrary::CCompressionLibrary() : m_nInitCount(0) {}

CCompressionLibrary::~CCompressionLibrary() = default;

void CCompressionLibrary::Initialise() { ++m_nInitCount; }

void CCompressionLibrary::Shutdown() {
    // A Shutdown without its Initialise must not let a later CreateInstance through.
    int32_t count = m_nInitCount.load();
    while (count > 0 && !m_nInitCount.compare_exchange_weak(count, count - 1)) {
    }
}

CCompressionLibrary::Handle CCompressionLibrary::CreateInstance() {
    if (m_nInitCount.load() <= 0) return nullptr;
    Instance* pInstance = new (std::nothrow) Instance();
    if (pInstance == nullptr) return nullptr;
    std::memset(&pInstance->stream, 0, sizeof(pInstance->stream));
    // deflateInit writes the zlib wrapper (RFC 1950): header and Adler-32 trailer.
    if (deflateInit(&pInstance->stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
        delete pInstance;
        return nullptr;
    }
    return pInstance;
}

void CCompressionLibrary::DestroyInstance(Handle hInstance) {
    if (hInstance == nullptr) return;
    deflateEnd(&hInstance->stream);
    delete hInstance;
}

uint8_t* CCompressionLibrary::AllocBuffer(uint32_t nSize) {
    return new (std::nothrow) uint8_t[nSize == 0 ? 1 : nSize];
}

void CCompressionLibrary::FreeBuffer(void* pBuffer) { delete[] static_cast<uint8_t*>(pBuffer); }

int16_t CCompressionLibrary::Compress(Handle hInstance, const uint8_t* pInput, uint32_t nInputLength,
                                      uint8_t** ppOutput, uint32_t* pnOutputLength,
                                      int32_t nEndOfData) {
    if (ppOutput != nullptr) *ppOutput = nullptr;
    if (pnOutputLength != nullptr) *pnOutputLength = 0;
    if (m_nInitCount.load() <= 0) return kResultNotInitialised;
    if (hInstance == nullptr) return kResultInvalidHandle;
    if (ppOutput == nullptr || pnOutputLength == nullptr || nEndOfData != kEndOfData ||
        (pInput == nullptr && nInputLength > 0)) {
        return kResultInvalidArgument;
    }

    z_stream& stream = hInstance->stream;
    int result = deflateReset(&stream);
    if (result != Z_OK) return ResultOfZlib(result);

    uLong bound = deflateBound(&stream, nInputLength);
    if (bound > std::numeric_limits<uint32_t>::max()) return kResultInvalidArgument;
    uint8_t* pOutput = AllocBuffer(static_cast<uint32_t>(bound));
    if (pOutput == nullptr) return kResultOutOfMemory;

    static const uint8_t kNothing = 0;
    stream.next_in = const_cast<Bytef*>(pInput != nullptr ? pInput : &kNothing);
    stream.avail_in = nInputLength;
    stream.next_out = pOutput;
    stream.avail_out = static_cast<uInt>(bound);
    // The bound holds the whole stream, so one call with Z_FINISH completes it.
    result = deflate(&stream, Z_FINISH);
    if (result != Z_STREAM_END) {
        FreeBuffer(pOutput);
        return result == Z_OK ? kResultBufferError : ResultOfZlib(result);
    }
    *ppOutput = pOutput;
    *pnOutputLength = static_cast<uint32_t>(stream.total_out);
    return kResultSuccess;
}

void CCompressionLibrary::DescribeResult(Handle /*hInstance*/, int16_t nResult, char* szText,
                                         uint32_t nCapacity) {
    if (szText == nullptr || nCapacity == 0) return;
    const char* text = nullptr;
    switch (nResult) {
        case kResultSuccess: text = "The operation completed successfully."; break;
        case kResultInvalidHandle: text = "The compression instance handle is invalid."; break;
        case kResultInvalidArgument:
            text = "An invalid argument was passed to the compression library.";
            break;
        case kResultNotInitialised: text = "The compression library is not initialised."; break;
        case kResultOutOfMemory: text = "Not enough memory to compress the data."; break;
        case kResultBufferError: text = "The compressed data did not fit the output buffer."; break;
        case kResultStreamError: text = "The compression stream is in an inconsistent state."; break;
        case kResultDataError: text = "The data given to the compression library is invalid."; break;
        case kResultUnexpected: text = "The compression library failed unexpectedly."; break;
        default: break;
    }
    if (text != nullptr) {
        std::snprintf(szText, nCapacity, "%s", text);
    } else {
        std::snprintf(szText, nCapacity, "Unknown compression library result code %d.",
                      static_cast<int>(nResult));
    }
}

CCompressionLibrary* CCompressionLibrary::GetLibrary() {
    static CCompressionLibrary s_zlibLibrary;
    CCompressionLibrary* pLibrary = g_pLibraryInUse.load();
    return pLibrary != nullptr ? pLibrary : &s_zlibLibrary;
}

void CCompressionLibrary::SetLibrary(CCompressionLibrary* pLibrary) { g_pLibraryInUse.store(pLibrary); }
