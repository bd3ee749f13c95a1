#pragma once
#include <cstddef>
#include <cstdint>

// An owned byte buffer that always keeps one zero byte after its data. A failed allocation
// ends the process: there is no way to hand a payload on without its bytes. Setting data that
// fits the bytes already held reuses them, so a buffer that is filled again (a send thread
// writing the compressed form over the original) allocates nothing; an empty buffer holds no
// memory of its own.
class CByteBuffer {
public:
    // The exit code of a process that could not get payload memory: a crash, never success.
    static constexpr int kAllocationFailedExitCode = 1;

    CByteBuffer();
    ~CByteBuffer();
    CByteBuffer(const CByteBuffer& other);
    CByteBuffer& operator=(const CByteBuffer& other);
    CByteBuffer(CByteBuffer&& other) noexcept;
    CByteBuffer& operator=(CByteBuffer&& other) noexcept;

    // Copies length bytes of data (data may be null when length is 0; a null data with a
    // length gives that many zero bytes). data may point into this buffer's own bytes.
    // Allocates only when the bytes held are too few.
    void SetData(const void* data, uint32_t length);
    const uint8_t* GetData() const { return m_pData; }
    uint8_t* GetData() { return m_pData; }
    uint32_t GetLength() const { return m_nLength; }
    // Bytes owned, the zero after the data included; 0 for an empty buffer.
    size_t GetCapacity() const { return m_nCapacity; }
    void Release();

    // Replaces the allocator of payload memory (null: the standard one), so that a test can
    // make an allocation fail. The replacement must return memory that std::free releases.
    using AllocateFunction = void* (*)(size_t bytes);
    static void SetAllocateFunction(AllocateFunction allocate);

private:
    uint8_t* m_pData = nullptr;  // null after Release and when moved from
    uint32_t m_nLength = 0;
    size_t m_nCapacity = 0;  // bytes owned at m_pData; 0: none (it is null or the shared empty data)
};
