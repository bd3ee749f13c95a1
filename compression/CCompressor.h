#pragma once
#include <cstdint>

#include "compression/CCompressionLibrary.h"
#include "platform/CriticalSection.h"

// Turns one message payload into the body of a queue message, by technique:
//   0  the payload bytes unchanged
//   2  one zlib stream of the payload, made by the compression library
//   3  the Base64 text of the payload, no compression
// One compressor per send thread (see CCompressorToThreadMapper).
class CCompressor {
public:
    static constexpr uint32_t kTechniqueNone = 0;
    static constexpr uint32_t kTechniqueLibrary = 2;
    static constexpr uint32_t kTechniqueBase64 = 3;
    // Size of the library input buffer and so the largest payload accepted.
    static constexpr uint32_t kMaxSourceLength = 8192;

    CCompressor();
    virtual ~CCompressor();
    CCompressor(const CCompressor&) = delete;
    CCompressor& operator=(const CCompressor&) = delete;

    // Before any CompressData, on one thread; takes no lock. 0 success, -1 failure
    // (unknown technique, or the library instance or its buffer could not be made).
    int16_t InitialiseCompressor(uint32_t nTechnique);

    // Writes the body for nLength bytes of pData into pOutput (nCapacity bytes) and its length
    // into nOutLength. 1 success, 0 failure (logged). Any thread; holds the compressor's lock.
    // With a technique that leaves the bytes as they are, pOutput may be pData: they are
    // checked where they lie.
    int32_t CompressData(const uint8_t* pData, uint32_t nLength, uint8_t* pOutput,
                         uint32_t nCapacity, uint32_t& nOutLength);

    // The body is the payload itself (technique 0).
    bool LeavesDataAsIs() const { return m_nCompressionTechnique == kTechniqueNone; }
    // 1 when the payload can be taken (at most 8192 bytes, both pointers set), else 0 (logged).
    int32_t ValidateData(const uint8_t* pData, uint32_t nLength, const uint8_t* pOutput,
                         uint32_t& nOutLength);

private:
    int32_t CompressWithLibrary(const uint8_t* pData, uint32_t nLength, uint8_t* pOutput,
                                uint32_t nCapacity, uint32_t& nOutLength);

    uint32_t m_nCompressionTechnique;
    keelway::platform::CriticalSection m_csCompressor;  // held for the whole of CompressData
    int32_t m_nInitialised;
    char m_szErrorDescription[2049];  // the library's description of the last failed compress
    CCompressionLibrary::Handle m_hCompressor;  // technique 2 only
    uint8_t* m_pCompDecompBuffer;  // 8192 bytes from the library; the payload goes here first
    uint8_t* m_pOutput;            // the library's output of one call; released after each use
    CCompressionLibrary* m_pLibrary;  // the library this compressor's instance and buffers came from
};
