#pragma once
#include <cstdint>

// An owned byte buffer that always keeps one zero byte after its data. A failed allocation
// ends the process: there is no way to hand a payload on without its bytes.
class CByteBuffer {
public:
    CByteBuffer();
    ~CByteBuffer();
    CByteBuffer(const CByteBuffer& other);
    CByteBuffer& operator=(const CByteBuffer& other);
    CByteBuffer(CByteBuffer&& other) noexcept;
    CByteBuffer& operator=(CByteBuffer&& other) noexcept;

    // Copies length bytes of data (data may be null when length is 0).
    void SetData(const void* data, uint32_t length);
    const uint8_t* GetData() const { return m_pData; }
    uint8_t* GetData() { return m_pData; }
    uint32_t GetLength() const { return m_nLength; }
    void Release();

private:
    uint8_t* m_pData = nullptr;
    uint32_t m_nLength = 0;
};
