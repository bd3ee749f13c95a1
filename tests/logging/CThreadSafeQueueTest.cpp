// The error queue's order under every way of taking values, and the spare items that refill a
// burst of failures.
#include "LoggingTestSupport.h"

#include <atomic>
#include <new>

#include "logging/CThreadSafeQueue.h"
#include "logging/ErrorLogItem.h"

// Counts the logger's allocations of items (it allocates them with nothrow new).
std::atomic<size_t> g_nItemAllocations{0};

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (size == sizeof(ErrorLogItem)) g_nItemAllocations.fetch_add(1);
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace logging_test {
namespace {

// Values that are only compared, never followed.
void* Value(uintptr_t n) { return reinterpret_cast<void*>(n); }

std::vector<void*> Values(uintptr_t first, uintptr_t last) {
    std::vector<void*> out;
    for (uintptr_t n = first; n <= last; ++n) out.push_back(Value(n));
    return out;
}

std::vector<void*> Drain(CThreadSafeQueue& queue) {
    std::vector<void*> out;
    while (void* value = queue.Pop()) out.push_back(value);
    return out;
}

TEST(ThreadSafeQueueTest, ValuesComeOutInTheOrderPushedHoweverTheyAreTaken) {
    CThreadSafeQueue queue;
    for (void* value : Values(1, 5)) queue.Push(value);
    EXPECT_EQ(Value(1), queue.Pop());
    // Into a drain that already holds values: appended after them.
    std::vector<void*> out{Value(99)};
    EXPECT_EQ(4u, queue.PopAll(out));
    EXPECT_EQ((std::vector<void*>{Value(99), Value(2), Value(3), Value(4), Value(5)}), out);
    EXPECT_EQ(0u, queue.PopAll(out));
    EXPECT_EQ(nullptr, queue.Pop());

    // Into an empty drain, again and again, the drained buffers serving the pushes after them.
    std::vector<void*> drained;
    for (uintptr_t round = 0; round < 4; ++round) {
        for (void* value : Values(10 * round + 1, 10 * round + 7)) queue.Push(value);
        drained.clear();
        EXPECT_EQ(7u, queue.PopAll(drained));
        EXPECT_EQ(Values(10 * round + 1, 10 * round + 7), drained);
    }
}

TEST(ThreadSafeQueueTest, ValuesPutBackGoAheadOfEverythingQueued) {
    struct Case {
        const char* name;
        size_t popped;  // taken one at a time before the values go back
    };
    const Case cases[] = {{"into room freed by pops", 3}, {"with no room before the head", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CThreadSafeQueue queue;
        for (void* value : Values(1, 6)) queue.Push(value);
        for (size_t i = 0; i < c.popped; ++i) queue.Pop();
        const std::vector<void*> back = Values(50, 52);
        queue.PushFront(back.data(), back.size());
        queue.Push(Value(7));
        std::vector<void*> expected = back;
        for (void* value : Values(1 + c.popped, 7)) expected.push_back(value);
        EXPECT_EQ(expected, Drain(queue));
    }
}

using SpareItemTest = LoggingTest;

// Pops every queued item into items.
void PopItems(CThreadSafeQueue& queue, std::vector<ErrorLogItem*>* items) {
    while (void* value = queue.Pop()) items->push_back(static_cast<ErrorLogItem*>(value));
}

TEST_F(SpareItemTest, ShortDrainsBetweenLongOnesKeepTheSparesALongDrainNeeds) {
    CreateManager();  // no error-log thread: the test drains the queue as the thread would
    CThreadSafeQueue& queue = m_manager->GetErrorQueue();
    auto drain = [&](size_t lines) {
        for (size_t i = 0; i < lines; ++i) Log("line");
        std::vector<ErrorLogItem*> items;
        PopItems(queue, &items);
        EXPECT_EQ(lines, items.size());
        Logger().RecycleItems(items.data(), items.size());
        queue.MarkDone(items.size());
    };
    constexpr size_t kLong = 3000;
    drain(kLong);
    for (int i = 0; i < 10; ++i) drain(10);  // as come between the long drains of a burst
    const size_t before = g_nItemAllocations.load();
    drain(kLong);
    EXPECT_EQ(before, g_nItemAllocations.load()) << "the lines of the second long drain allocated items";
}

}  // namespace
}  // namespace logging_test
