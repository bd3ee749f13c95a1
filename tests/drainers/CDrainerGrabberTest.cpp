#include "drainers/CDrainerGrabber.h"

#include "DrainersTestSupport.h"

namespace drainers_test {
namespace {

using CDrainerGrabberTest = DrainersTest;

const char* const kDrainerNull =
    "Error occured. |  | CDrainerGrabber | GetNextDrainerByRoundRobin | Very High Severity | "
    "Drainer null.";

TEST_F(CDrainerGrabberTest, RoundRobinVisitsTheDrainersInListOrderCyclically) {
    struct Case {
        int nDrainers;
        std::vector<int> expected;  // indexes of the drainers returned by successive calls
    };
    const Case cases[] = {
        {3, {0, 1, 2, 0, 1, 2, 0}},
        {1, {0, 0, 0, 0}},
        {2, {0, 1, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nDrainers);
        CDrainerGrabber pool;
        std::vector<CDrainer*> drainers;
        for (int i = 0; i < c.nDrainers; ++i) {
            drainers.push_back(new CRecordingDrainer(Behaviour()));
            ASSERT_EQ(0, pool.AddDrainer(drainers.back()));
        }
        std::vector<int> got;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            CDrainer* d = pool.GetNextDrainerByRoundRobin();
            got.push_back(static_cast<int>(std::find(drainers.begin(), drainers.end(), d) -
                                           drainers.begin()));
        }
        EXPECT_EQ(c.expected, got);
    }
    EXPECT_TRUE(TakeErrorLines().empty());
}

TEST_F(CDrainerGrabberTest, RoundRobinOnAnEmptyPoolYieldsNullUntilADrainerIsAdded) {
    CDrainerGrabber pool;
    EXPECT_EQ(nullptr, pool.GetNextDrainerByRoundRobin());
    EXPECT_EQ((std::vector<std::string>{kDrainerNull}), TakeErrorLines());
    auto* d = new CRecordingDrainer(Behaviour());
    ASSERT_EQ(0, pool.AddDrainer(d));
    EXPECT_EQ(d, pool.GetNextDrainerByRoundRobin());
    EXPECT_EQ(d, pool.GetNextDrainerByRoundRobin());
}

TEST_F(CDrainerGrabberTest, AddingNullIsRefused) {
    CDrainerGrabber pool;
    EXPECT_EQ(-1, pool.AddDrainer(nullptr));
    EXPECT_EQ((std::vector<std::string>{
                  "Error occured. |  | CDrainerGrabber | AddDrainer | Very High Severity | "
                  "Parameter null."}),
              TakeErrorLines());
    EXPECT_EQ(nullptr, pool.GetNextDrainerByRoundRobin());
}

TEST_F(CDrainerGrabberTest, WalksCreateStartAndResetEveryDrainer) {
    CDrainerGrabber pool;
    std::vector<CDrainer*> drainers;
    for (int i = 0; i < 3; ++i) {
        drainers.push_back(new CRecordingDrainer(Behaviour()));
        ASSERT_EQ(0, pool.AddDrainer(drainers.back()));
    }
    ASSERT_EQ(0, pool.CreateFramework4AllDrainer("PoolDrainer", Thread::kPriorityNormal));
    for (CDrainer* d : drainers) {
        EXPECT_EQ(1u, d->IsFrameworkStarted());
        EXPECT_NE(0u, d->GetThreadID());
    }
    ASSERT_EQ(0, pool.StartAllDrainer());
    for (CDrainer* d : drainers) EXPECT_EQ(1, d->GetDrainerStatusFlag());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, drainers[i]->AddToStore(Msg(i)).nStatus);
    ASSERT_EQ(0, pool.ResetFramework4AllDrainer());
    for (CDrainer* d : drainers) EXPECT_EQ(0u, d->IsFrameworkStarted());
    std::vector<int> processed = m_recorder.ProcessedIds();
    std::sort(processed.begin(), processed.end());
    EXPECT_EQ((std::vector<int>{0, 1, 2}), processed);
    EXPECT_TRUE(TakeErrorLines().empty());
}

TEST_F(CDrainerGrabberTest, ACreateWalkStopsAtTheFirstDrainerThatFails) {
    CDrainerGrabber pool;
    auto* first = new CRecordingDrainer(Behaviour());
    auto* second = new CRecordingDrainer(Behaviour());
    ASSERT_EQ(0, pool.AddDrainer(first));
    ASSERT_EQ(0, pool.AddDrainer(second));
    ASSERT_EQ(0, second->CreateDrainerFramework("Early", Thread::kPriorityNormal).nStatus);
    EXPECT_EQ(-1, pool.CreateFramework4AllDrainer("PoolDrainer", Thread::kPriorityNormal));
    EXPECT_EQ(1u, first->IsFrameworkStarted());  // keeps what was done to it
    EXPECT_EQ(
        (std::vector<std::string>{
            "Error occured. |  | CDrainer | CreateDrainerFramework | Normal Severity | Drainer "
            "framework.",
            "Error occured. |  | CDrainerGrabber | CreateFramework4AllDrainer | Very High "
            "Severity | Drainer Framework."}),
        TakeErrorLines());
}

}  // namespace
}  // namespace drainers_test
