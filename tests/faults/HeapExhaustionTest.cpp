// An exhausted heap inside an export: the call fails, nothing escapes to the host, and the
// library answers again once memory can be had. The core is linked statically; operator new of
// this program fails on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "api/LibraryLifetime.h"
#include "logging/CUtilityManager.h"
#include "stress/HostLibrary.h"

namespace {

std::atomic<bool> g_bStarved{false};

}  // namespace

// Every form, so that each allocation and its release meet the same heap.
void* operator new(std::size_t size) {
    if (g_bStarved.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_bStarved.load(std::memory_order_relaxed)) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace reliability;

TEST(HeapExhaustionTest, NoExportLetsABadAllocOut) {
    TempWorkDir dir("keelway-heap");
    KeelwayAttach();
    ASSERT_NE(nullptr, g_pcUtilityManager);
    const auto init = InitRecord(1, 1);
    const auto sync = SyncRecord(KEELWAY_MSG_SYNC_START);
    const auto bad = SendRecord(KEELWAY_MSG_SEND_SPECIFIC, "x", "1");  // refused: not started
    g_bStarved.store(true);
    // Each refusal logs, and a logged line needs memory.
    EXPECT_EQ(-1, SendToKeelway(&bad, sizeof(bad)));
    EXPECT_EQ(-1, SynchronizeKeelwayInfo(&sync, sizeof(sync)));
    EXPECT_EQ(-1, InitialiseKeelway(&init, sizeof(init)));
    EXPECT_EQ(-1, InitializeKeelwayErrorLoggerThread());
    g_bStarved.store(false);
    EXPECT_EQ(0, InitialiseKeelway(&init, sizeof(init)));
    KeelwayDetach();
}

}  // namespace
