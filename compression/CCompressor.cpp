#include "compression/CCompressor.h"

#include <cstring>

#include "compression/CBase64Encoder.h"
#include "logging/CUtilityManager.h"
#include "logging/ErrorInfo.h"
#include "platform/ScopedLock.h"

namespace {
constexpr int32_t kSeverity = -499;
}

CCompressor::CCompressor()
    : m_nCompressionTechnique(kTechniqueNone),
      m_nInitialised(0),
      m_szErrorDescription{},
      m_hCompressor(nullptr),
      m_pCompDecompBuffer(nullptr),
      m_pOutput(nullptr),
      m_pLibrary(CCompressionLibrary::GetLibrary()) {}

CCompressor::~CCompressor() {
    if (m_nCompressionTechnique == kTechniqueLibrary) {
        if (m_pOutput != nullptr) m_pLibrary->FreeBuffer(m_pOutput);
        m_pOutput = nullptr;
        if (m_pCompDecompBuffer != nullptr) m_pLibrary->FreeBuffer(m_pCompDecompBuffer);
        m_pCompDecompBuffer = nullptr;
        if (m_hCompressor != nullptr) m_pLibrary->DestroyInstance(m_hCompressor);
        m_hCompressor = nullptr;
        m_pLibrary->Shutdown();
    }
    m_nInitialised = 0;
}

int16_t CCompressor::InitialiseCompressor(uint32_t nTechnique) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CCompressor", "InitialiseCompressor");

    m_nCompressionTechnique = nTechnique;
    switch (nTechnique) {
        case kTechniqueNone:
        case kTechniqueBase64:
            m_nInitialised = 1;
            return 0;
        case kTechniqueLibrary:
            m_pLibrary->Initialise();
            m_hCompressor = m_pLibrary->CreateInstance();
            if (m_hCompressor == nullptr) {
                CUtilityManager::Report(rec, -9950, kSeverity);
                return -1;
            }
            m_pCompDecompBuffer = m_pLibrary->AllocBuffer(kMaxSourceLength);
            if (m_pCompDecompBuffer == nullptr) {
                CUtilityManager::Report(rec, -9950, kSeverity,
                                        "Error Allcating memory using XzAlloc(CompDecompBuffer).");
                return -1;
            }
            m_pOutput = nullptr;
            m_nInitialised = 1;
            return 0;
        default:
            CUtilityManager::Report(rec, -9931, kSeverity, "Invalid compression.");
            m_nInitialised = 0;
            return -1;
    }
}

int32_t CCompressor::CompressData(const uint8_t* pData, uint32_t nLength, uint8_t* pOutput,
                                  uint32_t nCapacity, uint32_t& nOutLength) {
    if (g_pcUtilityManager == nullptr) return 0;
    ErrorInfo rec("CCompressor", "CompressData");
    keelway::platform::ScopedLock lock(m_csCompressor);

    if (m_nInitialised != 1) {
        CUtilityManager::Report(rec, -9930, kSeverity);
        return 0;
    }
    if (pOutput == nullptr) {
        CUtilityManager::Report(rec, -9950, kSeverity, "Compressed Data pointer null");
        return 0;
    }
    if (pData == nullptr) {
        CUtilityManager::Report(rec, -9950, kSeverity, "Source data pointer null.");
        return 0;
    }
    nOutLength = 0;

    switch (m_nCompressionTechnique) {
        case kTechniqueNone:
            if (ValidateData(pData, nLength, pOutput, nOutLength) != 1) {
                CUtilityManager::Report(rec, -9929, kSeverity);
                return 0;
            }
            if (nLength > nCapacity) {
                CUtilityManager::Report(rec, -9928, kSeverity);
                return 0;
            }
            if (pOutput != pData) std::memcpy(pOutput, pData, nLength);
            nOutLength = nLength;
            return 1;
        case kTechniqueLibrary:
            if (ValidateData(pData, nLength, pOutput, nOutLength) != 1) {
                CUtilityManager::Report(rec, -9929, kSeverity);
                return 0;
            }
            return CompressWithLibrary(pData, nLength, pOutput, nCapacity, nOutLength);
        case kTechniqueBase64:
            if (ValidateData(pData, nLength, pOutput, nOutLength) != 1) {
                CUtilityManager::Report(rec, -9929, kSeverity);
                return 0;
            }
            if (CBase64Encoder::EncodedLength(nLength) > nCapacity) {
                CUtilityManager::Report(rec, -9928, kSeverity);
                return 0;
            }
            nOutLength = CBase64Encoder::Encode(pData, nLength, reinterpret_cast<char*>(pOutput));
            return 1;
        default:
            CUtilityManager::Report(rec, -9931, kSeverity, "Invalid compression technique.");
            return 0;
    }
}

// Technique 2, under the compressor's lock, after the payload was validated.
int32_t CCompressor::CompressWithLibrary(const uint8_t* pData, uint32_t nLength, uint8_t* pOutput,
                                         uint32_t nCapacity, uint32_t& nOutLength) {
    ErrorInfo rec("CCompressor", "CompressData");
    if (m_hCompressor == nullptr) {
        CUtilityManager::Report(rec, -9950, kSeverity, "Handle XceedCmp Null.");
        return 0;
    }
    std::memcpy(m_pCompDecompBuffer, pData, nLength);
    m_pOutput = nullptr;
    uint32_t nCompressedLength = 0;
    int16_t nResult = m_pLibrary->Compress(m_hCompressor, m_pCompDecompBuffer, nLength, &m_pOutput,
                                           &nCompressedLength, CCompressionLibrary::kEndOfData);

    int32_t nOutcome = 0;
    if (nResult != CCompressionLibrary::kResultSuccess) {
        std::memset(m_szErrorDescription, 0, sizeof(m_szErrorDescription));
        m_pLibrary->DescribeResult(m_hCompressor, nResult, m_szErrorDescription,
                                   sizeof(m_szErrorDescription));
        CUtilityManager::Report(rec, -9927, kSeverity, m_szErrorDescription,
                                static_cast<uint32_t>(static_cast<int32_t>(nResult)));
    } else if (nCompressedLength > nCapacity) {
        CUtilityManager::Report(rec, -9928, kSeverity);
    } else if (m_pOutput == nullptr) {
        CUtilityManager::Report(rec, -9950, kSeverity, "Temp output buffer null.");
    } else {
        std::memcpy(pOutput, m_pOutput, nCompressedLength);
        nOutLength = nCompressedLength;
        nOutcome = 1;
    }
    // The output is the library's for one call only.
    if (m_pOutput != nullptr) {
        m_pLibrary->FreeBuffer(m_pOutput);
        m_pOutput = nullptr;
    }
    return nOutcome;
}

int32_t CCompressor::ValidateData(const uint8_t* pData, uint32_t nLength, const uint8_t* pOutput,
                                  uint32_t& /*nOutLength*/) {
    if (g_pcUtilityManager == nullptr) return 0;
    ErrorInfo rec("CCompressor", "ValidateData");
    if (nLength > kMaxSourceLength) {
        CUtilityManager::Report(rec, -10000, kSeverity, "Source Buffer too large");
        return 0;
    }
    if (pData == nullptr) {
        CUtilityManager::Report(rec, -9950, kSeverity, "Source pointer null");
        return 0;
    }
    if (pOutput == nullptr) {
        CUtilityManager::Report(rec, -9950, kSeverity, "Destination pointer null");
        return 0;
    }
    return 1;
}
