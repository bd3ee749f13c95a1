#include "logging/CByteBuffer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/Console.h"

namespace {

std::atomic<CByteBuffer::AllocateFunction> g_allocate{nullptr};

void* Allocate(size_t bytes) {
    CByteBuffer::AllocateFunction allocate = g_allocate.load(std::memory_order_acquire);
    return allocate != nullptr ? allocate(bytes) : std::malloc(bytes);
}

// What every empty buffer points at: its one zero byte, never written.
uint8_t g_emptyData[1] = {0};

}  // namespace

void CByteBuffer::SetAllocateFunction(AllocateFunction allocate) {
    g_allocate.store(allocate, std::memory_order_release);
}

CByteBuffer::CByteBuffer() : m_pData(g_emptyData) {}

CByteBuffer::~CByteBuffer() { Release(); }

CByteBuffer::CByteBuffer(const CByteBuffer& other) { SetData(other.m_pData, other.m_nLength); }

CByteBuffer& CByteBuffer::operator=(const CByteBuffer& other) {
    if (this != &other) SetData(other.m_pData, other.m_nLength);
    return *this;
}

CByteBuffer::CByteBuffer(CByteBuffer&& other) noexcept
    : m_pData(other.m_pData), m_nLength(other.m_nLength), m_nCapacity(other.m_nCapacity) {
    other.m_pData = nullptr;
    other.m_nLength = 0;
    other.m_nCapacity = 0;
}

CByteBuffer& CByteBuffer::operator=(CByteBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        m_pData = other.m_pData;
        m_nLength = other.m_nLength;
        m_nCapacity = other.m_nCapacity;
        other.m_pData = nullptr;
        other.m_nLength = 0;
        other.m_nCapacity = 0;
    }
    return *this;
}

void CByteBuffer::SetData(const void* data, uint32_t length) {
    // In size_t, so that the zero byte after the longest payload does not wrap the size.
    const size_t bytes = static_cast<size_t>(length) + 1;
    if (bytes <= m_nCapacity) {
        // In place; data may overlap the bytes held.
        if (data != nullptr && length > 0) {
            std::memmove(m_pData, data, length);
        } else {
            std::memset(m_pData, 0, length);
        }
        m_pData[length] = 0;
        m_nLength = length;
        return;
    }
    if (length == 0) {
        Release();
        m_pData = g_emptyData;
        return;
    }
    auto* fresh = static_cast<uint8_t*>(Allocate(bytes));
    if (fresh == nullptr) {
        keelway::platform::Console::MessageBox("gateway Error", "Heap Alloc Failed Please Restart");
        // At once: an exit that ran the library's teardown here would free what the other
        // threads inside the library are using.
        keelway::platform::Console::ExitProcessAtOnce(kAllocationFailedExitCode);
    }
    if (data != nullptr) {
        std::memcpy(fresh, data, length);
    } else {
        std::memset(fresh, 0, length);
    }
    fresh[length] = 0;
    // The old bytes go only now: data may point into them.
    Release();
    m_pData = fresh;
    m_nLength = length;
    m_nCapacity = bytes;
}

void CByteBuffer::Release() {
    if (m_nCapacity > 0) std::free(m_pData);
    m_pData = nullptr;
    m_nLength = 0;
    m_nCapacity = 0;
}
