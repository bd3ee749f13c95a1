#pragma once
#include <cstdint>

#include "containers/CMapThreadSafe.h"
#include "platform/CriticalSection.h"

class CCompressor;

// Operating-system thread identifier to the compressor of that send thread. Owns the
// compressors it holds and destroys them in ResetMapperList. Identifier 0 is never a key and
// no value is null.
// Filled on the lifecycle thread during initialisation, read by the send threads, emptied at
// destruction when no send thread runs.
class CCompressorToThreadMapper {
public:
    CCompressorToThreadMapper();
    virtual ~CCompressorToThreadMapper();
    CCompressorToThreadMapper(const CCompressorToThreadMapper&) = delete;
    CCompressorToThreadMapper& operator=(const CCompressorToThreadMapper&) = delete;

    // 0: the mapper owns pCompressor from now on. -1 (null compressor, identifier 0, or a
    // compressor already held for the identifier): it stays with the caller.
    int16_t AddToMapper(uint32_t nThreadId, CCompressor* pCompressor);

    // The compressor held for the identifier, or null (a missing entry is not logged).
    CCompressor* GetMapperInfo(uint32_t nThreadId);
    // The flag form: 1 when a compressor is held for the identifier (and pCompressor set to
    // it), else 0 (pCompressor null). The out argument only tells it apart from the form above.
    int32_t GetMapperInfo(uint32_t nThreadId, CCompressor*& pCompressor);

    // Destroys every compressor held and empties the map.
    void ResetMapperList();

private:
    CMapThreadSafe<uint32_t> m_mapCompressors;
    keelway::platform::CriticalSection m_csMapper;  // makes look-up-then-insert and clean-up atomic
};
