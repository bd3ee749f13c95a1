#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "Tracked.h"
#include "containers/CMapThreadSafe.h"
#include "containers/CThreadSafeHash.h"
#include "platform/Thread.h"

using keelway::platform::Thread;

namespace {

// The behaviour common to the three keyed maps, run for each of them.
template <typename Map>
struct Keys;

template <>
struct Keys<CMapThreadSafe<uint32_t>> {
    using Key = uint32_t;
    static std::vector<Key> Some() { return {0u, 1u, 812u, 4000000u, std::numeric_limits<uint32_t>::max()}; }
};

template <>
struct Keys<CMapThreadSafe<int16_t>> {
    using Key = int16_t;
    static std::vector<Key> Some() {
        return {std::numeric_limits<int16_t>::min(), -1, 0, 7, std::numeric_limits<int16_t>::max()};
    }
};

template <>
struct Keys<CThreadSafeHash> {
    using Key = std::string;
    static std::vector<Key> Some() { return {"", "1_SND", "22_SND", "ENT01", std::string("a\0b", 3)}; }
};

template <typename Map>
class KeyedMapTest : public ::testing::Test {
protected:
    using Key = typename Keys<Map>::Key;
    Map m_map{10};
};

using KeyedMaps = ::testing::Types<CMapThreadSafe<uint32_t>, CMapThreadSafe<int16_t>, CThreadSafeHash>;
TYPED_TEST_SUITE(KeyedMapTest, KeyedMaps);

TYPED_TEST(KeyedMapTest, EmptyMapHasAnEmptyStartPositionAndALoopVisitsNothing) {
    auto position = this->m_map.GetStartPosition();
    EXPECT_TRUE(position.IsEmpty());
    EXPECT_FALSE(position);
    int visits = 0;
    typename TestFixture::Key key{};
    void* value = nullptr;
    while (position) {
        this->m_map.GetNextAssoc(position, key, value);
        ++visits;
    }
    EXPECT_EQ(visits, 0);
    // An empty position yields nothing and leaves the outputs alone.
    EXPECT_FALSE(this->m_map.GetNextAssoc(position, key, value));
    EXPECT_EQ(value, nullptr);
    EXPECT_TRUE(this->m_map.IsEmpty());
}

TYPED_TEST(KeyedMapTest, CleanUpLoopThatDeletesAndRemovesVisitsEachEntryOnce) {
    int deletions = 0;
    const auto keys = Keys<TypeParam>::Some();
    for (const auto& key : keys) ASSERT_TRUE(this->m_map.SetAt(key, new Tracked(&deletions)));
    ASSERT_EQ(this->m_map.GetCount(), keys.size());

    std::set<typename TestFixture::Key> visited;
    auto position = this->m_map.GetStartPosition();
    while (position) {
        typename TestFixture::Key key{};
        void* value = nullptr;
        ASSERT_TRUE(this->m_map.GetNextAssoc(position, key, value));
        EXPECT_TRUE(visited.insert(key).second) << "visited twice";
        delete static_cast<Tracked*>(value);
        EXPECT_TRUE(this->m_map.RemoveKey(key));
    }
    EXPECT_EQ(visited, std::set<typename TestFixture::Key>(keys.begin(), keys.end()));
    EXPECT_EQ(deletions, static_cast<int>(keys.size()));
    EXPECT_TRUE(this->m_map.IsEmpty());
    EXPECT_TRUE(this->m_map.GetStartPosition().IsEmpty());
}

TYPED_TEST(KeyedMapTest, RemovingTheEntryThePositionNamesSkipsOnToTheOneAfter) {
    const auto keys = Keys<TypeParam>::Some();
    int values[5] = {};
    for (size_t i = 0; i < keys.size(); ++i) this->m_map.SetAt(keys[i], &values[i]);

    std::vector<void*> yielded;
    auto position = this->m_map.GetStartPosition();
    typename TestFixture::Key key{};
    void* value = nullptr;
    // Whatever entry the position names next, removing it must not break the walk.
    ASSERT_TRUE(this->m_map.GetNextAssoc(position, key, value));
    yielded.push_back(value);
    ASSERT_TRUE(position);
    typename TestFixture::Key next{};
    void* ignored = nullptr;
    auto peek = position;
    this->m_map.GetNextAssoc(peek, next, ignored);
    ASSERT_TRUE(this->m_map.RemoveKey(next));
    while (position) {
        if (this->m_map.GetNextAssoc(position, key, value)) yielded.push_back(value);
    }
    EXPECT_EQ(yielded.size(), keys.size() - 1);
    EXPECT_EQ(this->m_map.GetCount(), keys.size() - 1);
}

TYPED_TEST(KeyedMapTest, SetAtOnAPresentKeyReplacesTheValueAndKeepsTheCount) {
    const auto key = Keys<TypeParam>::Some()[1];
    int first = 1, second = 2;
    ASSERT_TRUE(this->m_map.SetAt(key, &first));
    ASSERT_TRUE(this->m_map.SetAt(key, &second));
    EXPECT_EQ(this->m_map.GetCount(), 1u);
    void* value = nullptr;
    ASSERT_TRUE(this->m_map.Lookup(key, value));
    EXPECT_EQ(value, &second);
}

TYPED_TEST(KeyedMapTest, AbsentKeyIsNeitherFoundNorRemoved) {
    const auto keys = Keys<TypeParam>::Some();
    int stored = 0;
    this->m_map.SetAt(keys[0], &stored);
    int untouched = 0;
    void* value = &untouched;
    EXPECT_FALSE(this->m_map.Lookup(keys[2], value));
    EXPECT_EQ(value, &untouched);
    EXPECT_FALSE(this->m_map.RemoveKey(keys[2]));
    EXPECT_EQ(this->m_map.GetCount(), 1u);
    EXPECT_TRUE(this->m_map.RemoveKey(keys[0]));
    EXPECT_FALSE(this->m_map.RemoveKey(keys[0]));
    EXPECT_TRUE(this->m_map.IsEmpty());
}

TYPED_TEST(KeyedMapTest, DestroyingAFilledMapLeavesThePointeesAlone) {
    int deletions = 0;
    std::vector<Tracked*> objects;
    {
        TypeParam map(10);
        for (const auto& key : Keys<TypeParam>::Some()) {
            objects.push_back(new Tracked(&deletions));
            map.SetAt(key, objects.back());
        }
        map.RemoveKey(Keys<TypeParam>::Some()[0]);
    }
    EXPECT_EQ(deletions, 0);
    for (Tracked* object : objects) delete object;
    EXPECT_EQ(deletions, static_cast<int>(objects.size()));
}

TEST(CMapThreadSafe, RemoveAllEmptiesTheMapButLeavesThePointeesAlone) {
    int deletions = 0;
    Tracked a(&deletions), b(&deletions);
    CMapThreadSafe<uint32_t> map(10);
    map.SetAt(812u, &a);
    map.SetAt(813u, &b);
    map.RemoveAll();
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_TRUE(map.GetStartPosition().IsEmpty());
    EXPECT_EQ(deletions, 0);
}

// Several threads insert and look up at once; each single operation must stay whole.
struct Writer {
    CMapThreadSafe<uint32_t>* map;
    uint32_t firstKey;
};

constexpr uint32_t kKeysPerWriter = 500;

int InsertAndFind(void* parameter) {
    auto* writer = static_cast<Writer*>(parameter);
    int missing = 0;
    for (uint32_t key = writer->firstKey; key < writer->firstKey + kKeysPerWriter; ++key) {
        writer->map->SetAt(key, writer);
        void* value = nullptr;
        if (!writer->map->Lookup(key, value) || value != writer) ++missing;
    }
    return missing;
}

TEST(CMapThreadSafe, ConcurrentWritersKeepEveryEntry) {
    CMapThreadSafe<uint32_t> map(10);
    Writer writers[4];
    std::unique_ptr<Thread> threads[4];
    for (uint32_t i = 0; i < 4; ++i) {
        writers[i] = Writer{&map, i * kKeysPerWriter};
        threads[i] = Thread::Start(&InsertAndFind, &writers[i], Thread::kPriorityNormal);
        ASSERT_TRUE(threads[i]);
    }
    for (auto& thread : threads) EXPECT_EQ(thread->Join(), 0);
    EXPECT_EQ(map.GetCount(), 4 * kKeysPerWriter);
}

}  // namespace
