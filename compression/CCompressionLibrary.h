#pragma once
#include <atomic>
#include <cstdint>

// The compression library behind technique 2. It keeps the roles of the closed vendor library
// that the compressor was written against (initialise, create an instance, allocate a buffer,
// compress one buffer into an output that the library allocates, describe a result code,
// release a buffer, destroy the instance, shut down) and runs them on zlib: the output of one
// compress call is one complete zlib stream (RFC 1950) of that input, so any zlib inflates it.
//
// The operations are virtual so that a test can put a library in place that fails on demand
// (SetLibrary); the default instance is the zlib one.
class CCompressionLibrary {
public:
    // A compression instance. Opaque to callers; one per compressor, reused for every payload.
    struct Instance;
    using Handle = Instance*;

    // Result codes of Compress, described by DescribeResult.
    static constexpr int16_t kResultSuccess = 0;
    static constexpr int16_t kResultInvalidHandle = 1;    // null or destroyed instance
    static constexpr int16_t kResultInvalidArgument = 2;  // null input or output address, bad flag
    static constexpr int16_t kResultNotInitialised = 3;   // compress before Initialise
    static constexpr int16_t kResultOutOfMemory = 4;      // zlib Z_MEM_ERROR, or output allocation
    static constexpr int16_t kResultBufferError = 5;      // zlib Z_BUF_ERROR
    static constexpr int16_t kResultStreamError = 6;      // zlib Z_STREAM_ERROR
    static constexpr int16_t kResultDataError = 7;        // zlib Z_DATA_ERROR
    static constexpr int16_t kResultUnexpected = 8;       // any other zlib result

    // The only value of Compress's nEndOfData: the input is complete and the stream is finished.
    static constexpr int32_t kEndOfData = 1;

    CCompressionLibrary();
    virtual ~CCompressionLibrary();
    CCompressionLibrary(const CCompressionLibrary&) = delete;
    CCompressionLibrary& operator=(const CCompressionLibrary&) = delete;

    // Counted: every Initialise needs its own Shutdown.
    virtual void Initialise();
    virtual void Shutdown();

    // A new instance, or null on failure (library not initialised, no memory).
    virtual Handle CreateInstance();
    // Any thread; null is ignored.
    virtual void DestroyInstance(Handle hInstance);

    // A buffer of nSize bytes owned by the library, or null. Release it with FreeBuffer.
    virtual uint8_t* AllocBuffer(uint32_t nSize);
    // Releases a buffer of AllocBuffer or of Compress; null is ignored.
    virtual void FreeBuffer(void* pBuffer);

    // Compresses nInputLength bytes of pInput as one zlib stream. On kResultSuccess *ppOutput
    // points to a buffer that the library allocated (release it with FreeBuffer) and
    // *pnOutputLength holds its length; on any other result both are left null and 0 (when the
    // addresses are given). REQUIRES: one thread at a time per instance.
    virtual int16_t Compress(Handle hInstance, const uint8_t* pInput, uint32_t nInputLength,
                             uint8_t** ppOutput, uint32_t* pnOutputLength, int32_t nEndOfData);

    // Writes a zero-terminated description of nResult into szText, cut to nCapacity - 1
    // characters; nothing is written when szText is null or nCapacity is 0.
    virtual void DescribeResult(Handle hInstance, int16_t nResult, char* szText, uint32_t nCapacity);

    // The library every compressor uses. Never null.
    static CCompressionLibrary* GetLibrary();
    // Puts a library in place (null restores the zlib one). Only while no compressor exists;
    // the library given must outlive every compressor that uses it.
    static void SetLibrary(CCompressionLibrary* pLibrary);

private:
    std::atomic<int32_t> m_nInitCount;  // Initialise calls not yet matched by Shutdown
};
