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

}  // namespace

void CByteBuffer::SetAllocateFunction(AllocateFunction allocate) {
    g_allocate.store(allocate, std::memory_order_release);
}

CByteBuffer::CByteBuffer() { SetData(nullptr, 0); }

CByteBuffer::~CByteBuffer() { Release(); }

CByteBuffer::CByteBuffer(const CByteBuffer& other) { SetData(other.m_pData, other.m_nLength); }

CByteBuffer& CByteBuffer::operator=(const CByteBuffer& other) {
    if (this != &other) SetData(other.m_pData, other.m_nLength);
    return *this;
}

CByteBuffer::CByteBuffer(CByteBuffer&& other) noexcept
    : m_pData(other.m_pData), m_nLength(other.m_nLength) {
    other.m_pData = nullptr;
    other.m_nLength = 0;
}

CByteBuffer& CByteBuffer::operator=(CByteBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        m_pData = other.m_pData;
        m_nLength = other.m_nLength;
        other.m_pData = nullptr;
        other.m_nLength = 0;
    }
    return *this;
}

void CByteBuffer::SetData(const void* data, uint32_t length) {
    // In size_t, so that the zero byte after the longest payload does not wrap the size.
    size_t bytes = static_cast<size_t>(length) + 1;
    auto* fresh = static_cast<uint8_t*>(Allocate(bytes));
    if (fresh == nullptr) {
        keelway::platform::Console::MessageBox("gateway Error", "Heap Alloc Failed Please Restart");
        // At once: an exit that ran the library's teardown here would free what the other
        // threads inside the library are using.
        keelway::platform::Console::ExitProcessAtOnce(kAllocationFailedExitCode);
    }
    std::memset(fresh, 0, bytes);
    if (data != nullptr && length > 0) std::memcpy(fresh, data, length);
    // The old bytes go only now: data may point into them.
    Release();
    m_pData = fresh;
    m_nLength = length;
}

void CByteBuffer::Release() {
    std::free(m_pData);
    m_pData = nullptr;
    m_nLength = 0;
}
