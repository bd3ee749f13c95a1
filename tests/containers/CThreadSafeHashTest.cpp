#include <gtest/gtest.h>

#include <string>

#include "containers/CThreadSafeHash.h"

namespace {

TEST(CThreadSafeHash, KeysThatDifferOnlyInLetterCaseAreDistinct) {
    CThreadSafeHash map(10);
    int upper = 0, lower = 0;
    map.SetAt("ENT01", &upper);
    map.SetAt("ent01", &lower);
    EXPECT_EQ(map.GetCount(), 2u);
    void* value = nullptr;
    ASSERT_TRUE(map.Lookup("ENT01", value));
    EXPECT_EQ(value, &upper);
    ASSERT_TRUE(map.Lookup("ent01", value));
    EXPECT_EQ(value, &lower);
    EXPECT_FALSE(map.Lookup("Ent01", value));
    EXPECT_FALSE(map.RemoveKey("Ent01"));
    EXPECT_TRUE(map.RemoveKey("ent01"));
    ASSERT_TRUE(map.Lookup("ENT01", value));
    EXPECT_EQ(value, &upper);
}

TEST(CThreadSafeHash, KeysCompareByteForByte) {
    CThreadSafeHash map(10);
    int a = 0, b = 0, c = 0;
    map.SetAt("\xC4rger", &a);  // bytes above 127 are not folded either
    map.SetAt("\xE4rger", &b);
    map.SetAt("1_SND ", &c);    // a trailing blank makes another key
    EXPECT_EQ(map.GetCount(), 3u);
    void* value = nullptr;
    EXPECT_FALSE(map.Lookup("1_SND", value));
    ASSERT_TRUE(map.Lookup("\xE4rger", value));
    EXPECT_EQ(value, &b);
}

TEST(CThreadSafeHash, TheMapKeepsItsOwnCopyOfEachKey) {
    CThreadSafeHash map(10);
    int stored = 0;
    char buffer[16] = "22_SND";
    map.SetAt(buffer, &stored);
    buffer[0] = '9';  // the caller reuses its buffer
    void* value = nullptr;
    EXPECT_TRUE(map.Lookup("22_SND", value));
    EXPECT_FALSE(map.Lookup(buffer, value));

    auto position = map.GetStartPosition();
    std::string key;
    ASSERT_TRUE(map.GetNextAssoc(position, key, value));
    EXPECT_EQ(key, "22_SND");
    EXPECT_TRUE(position.IsEmpty());
}

}  // namespace
