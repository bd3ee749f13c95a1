#include <gtest/gtest.h>

#include <vector>

#include "Tracked.h"
#include "containers/CThreadSafePtrList.h"

namespace {

std::vector<void*> Walk(const CThreadSafePtrList& list) {
    std::vector<void*> seen;
    for (auto position = list.GetHeadPosition(); position;) seen.push_back(list.GetNext(position));
    return seen;
}

TEST(CThreadSafePtrList, EmptyListHasAnEmptyHeadPosition) {
    CThreadSafePtrList list(10);
    auto position = list.GetHeadPosition();
    EXPECT_TRUE(position.IsEmpty());
    EXPECT_EQ(list.GetNext(position), nullptr);
    EXPECT_TRUE(list.IsEmpty());
}

TEST(CThreadSafePtrList, WalkGivesTheElementsInTheOrderAddedThenAnEmptyPosition) {
    CThreadSafePtrList list(10);
    int a = 0, b = 0, c = 0;
    auto positionOfB = (list.AddTail(&a), list.AddTail(&b));
    list.AddTail(&c);
    EXPECT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(Walk(list), (std::vector<void*>{&a, &b, &c}));

    // AddTail's position names the new element.
    EXPECT_EQ(list.GetNext(positionOfB), &b);
    EXPECT_EQ(list.GetNext(positionOfB), &c);
    EXPECT_TRUE(positionOfB.IsEmpty());
}

TEST(CThreadSafePtrList, RoundRobinPositionCyclesAndSeesElementsAddedLater) {
    // The pool's hand-out: an empty position starts again at the head.
    CThreadSafePtrList list(10);
    int a = 0, b = 0, c = 0;
    list.AddTail(&a);
    list.AddTail(&b);
    CThreadSafePtrList::Position roundRobin;
    auto next = [&] {
        if (roundRobin.IsEmpty()) roundRobin = list.GetHeadPosition();
        return list.GetNext(roundRobin);
    };
    EXPECT_EQ(next(), &a);
    list.AddTail(&c);  // appending keeps a held position valid
    EXPECT_EQ(next(), &b);
    EXPECT_EQ(next(), &c);
    EXPECT_EQ(next(), &a);
}

TEST(CThreadSafePtrList, EmptyingOrDestroyingTheListLeavesThePointeesAlone) {
    int deletions = 0;
    Tracked first(&deletions), second(&deletions);
    {
        CThreadSafePtrList list(10);
        list.AddTail(&first);
        list.AddTail(&second);
        list.RemoveAll();
        EXPECT_TRUE(list.GetHeadPosition().IsEmpty());
        list.AddTail(&first);
    }
    EXPECT_EQ(deletions, 0);
}

}  // namespace
