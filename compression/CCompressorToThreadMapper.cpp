#include "compression/CCompressorToThreadMapper.h"

#include <cstdio>

#include "compression/CCompressor.h"
#include "logging/CUtilityManager.h"
#include "logging/ErrorInfo.h"
#include "platform/ScopedLock.h"

namespace {
constexpr int32_t kSeverity = -498;
}

CCompressorToThreadMapper::CCompressorToThreadMapper() : m_mapCompressors(10) {}

CCompressorToThreadMapper::~CCompressorToThreadMapper() {
    ResetMapperList();
    // Without a utility manager ResetMapperList does nothing; the compressors are ours all the
    // same, so they go here without a word.
    keelway::platform::ScopedLock lock(m_csMapper);
    auto position = m_mapCompressors.GetStartPosition();
    while (!position.IsEmpty()) {
        uint32_t nThreadId = 0;
        void* pValue = nullptr;
        if (!m_mapCompressors.GetNextAssoc(position, nThreadId, pValue)) break;
        delete static_cast<CCompressor*>(pValue);
    }
    m_mapCompressors.RemoveAll();
}

int16_t CCompressorToThreadMapper::AddToMapper(uint32_t nThreadId, CCompressor* pCompressor) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec("CCompressorToThreadMapper", "AddToMapper");
    keelway::platform::ScopedLock lock(m_csMapper);

    if (pCompressor == nullptr) {
        CUtilityManager::Report(rec, -9950, kSeverity, "Parameter passed null");
        return -1;
    }
    if (nThreadId == 0) {
        CUtilityManager::Report(rec, -9986, kSeverity);
        return -1;
    }
    if (GetMapperInfo(nThreadId) != nullptr) {
        char szMessage[64];
        std::snprintf(szMessage, sizeof(szMessage), "Compressor exists for Thread Id : %ld",
                      static_cast<long>(nThreadId));
        CUtilityManager::Report(rec, -9925, kSeverity, szMessage);
        return -1;
    }
    if (!m_mapCompressors.SetAt(nThreadId, pCompressor)) {
        // Out of memory: not inserted, so the compressor is still the caller's.
        CUtilityManager::Report(rec, -10000, kSeverity, "Compressor map insert failed.");
        return -1;
    }
    return 0;
}

CCompressor* CCompressorToThreadMapper::GetMapperInfo(uint32_t nThreadId) {
    if (g_pcUtilityManager == nullptr) return nullptr;
    ErrorInfo rec("CCompressorToThreadMapper", "GetMapperInfo");
    keelway::platform::ScopedLock lock(m_csMapper);

    if (nThreadId == 0) {
        CUtilityManager::Report(rec, -9986, kSeverity);
        return nullptr;
    }
    void* pValue = nullptr;
    if (!m_mapCompressors.Lookup(nThreadId, pValue)) return nullptr;
    return static_cast<CCompressor*>(pValue);
}

int32_t CCompressorToThreadMapper::GetMapperInfo(uint32_t nThreadId, CCompressor*& pCompressor) {
    pCompressor = nullptr;
    if (g_pcUtilityManager == nullptr) return 0;
    ErrorInfo rec("CCompressorToThreadMapper", "GetMapperInfo");
    keelway::platform::ScopedLock lock(m_csMapper);

    if (nThreadId == 0) {
        CUtilityManager::Report(rec, -9986, kSeverity);
        return 0;
    }
    void* pValue = nullptr;
    if (!m_mapCompressors.Lookup(nThreadId, pValue) || pValue == nullptr) return 0;
    pCompressor = static_cast<CCompressor*>(pValue);
    return 1;
}

void CCompressorToThreadMapper::ResetMapperList() {
    if (g_pcUtilityManager == nullptr) return;
    ErrorInfo rec("CCompressorToThreadMapper", "ResetMapperList");
    keelway::platform::ScopedLock lock(m_csMapper);

    auto position = m_mapCompressors.GetStartPosition();
    while (!position.IsEmpty()) {
        uint32_t nThreadId = 0;
        void* pValue = nullptr;
        if (!m_mapCompressors.GetNextAssoc(position, nThreadId, pValue)) break;
        if (pValue != nullptr) {
            delete static_cast<CCompressor*>(pValue);
        } else {
            CUtilityManager::Report(rec, -9921, kSeverity, "Compressor obj ptr null.");
        }
        m_mapCompressors.RemoveKey(nThreadId);
    }
    m_mapCompressors.RemoveAll();
}
