#include <set>

#include "RoutingTestSupport.h"
#include "drainers/CDrainer.h"
#include "routing/CRecoveryInstanceInfo.h"
#include "routing/CRecoveryInstanceManagerTS.h"

namespace routing_test {
namespace {

const char* const kRegistry = "CRecoveryInstanceManagerTS";

KeelwayInfo MakeEntry(int16_t id, uint16_t defaultMarker = 1) {
    KeelwayInfo entry{};
    std::snprintf(entry.m_szKeelwayText, sizeof(entry.m_szKeelwayText), "instance %d", id);
    entry.m_nRecoveryID = id;
    entry.m_nDefault = defaultMarker;
    entry.m_nTransactionKind = 1;
    return entry;
}

// A registry bound to the pool of a controller that has its drainers but no threads yet, as
// during the build.
class RecoveryInstanceRegistryTest : public RoutingTest {
protected:
    void BuildPool(int16_t drainers) {
        CreateController();
        ASSERT_EQ(0, Controller().InitializeSendThreadCount(drainers));
        m_registry = std::make_unique<CRecoveryInstanceManagerTS>();
    }
    void TearDown() override {
        m_registry.reset();
        RoutingTest::TearDown();
    }

    CRecoveryInstanceInfo* Add(int16_t id) {
        CRecoveryInstanceInfo* destination = nullptr;
        EXPECT_EQ(0, m_registry->AddRecoveryDetails(MakeEntry(id), destination));
        return destination;
    }
    CDrainer* DrainerOf(int16_t id) {
        CRecoveryInstanceInfo* instance = nullptr;
        EXPECT_EQ(0, m_registry->GetRecoveryInstanceInfo(id, instance));
        CDrainer* drainer = nullptr;
        if (instance != nullptr) {
            EXPECT_EQ(0, instance->GetSendMessageDrainer(drainer));
        }
        return drainer;
    }

    std::unique_ptr<CRecoveryInstanceManagerTS> m_registry;
};

TEST_F(RecoveryInstanceRegistryTest, InstancesAreBoundRoundRobinOneTwoThreeOneTwoThreeOne) {
    BuildPool(3);
    for (int16_t id = 1; id <= 7; ++id) Add(id);

    std::vector<CDrainer*> bound;
    for (int16_t id = 1; id <= 7; ++id) bound.push_back(DrainerOf(id));
    const std::set<CDrainer*> distinct(bound.begin(), bound.begin() + 3);
    EXPECT_EQ(3u, distinct.size());
    EXPECT_EQ(0u, distinct.count(nullptr));
    EXPECT_EQ((std::vector<CDrainer*>{bound[0], bound[1], bound[2], bound[0], bound[1], bound[2], bound[0]}),
              bound);
    // The cycle began at the pool's first drainer, so the next one handed out is the second.
    CDrainer* next = nullptr;
    ASSERT_EQ(0, Controller().GetNextQSendMessageDrainer(next));
    EXPECT_EQ(bound[1], next);
    EXPECT_TRUE(NewErrorLines().empty());
}

TEST_F(RecoveryInstanceRegistryTest, OneSendThreadCarriesEveryInstance) {
    BuildPool(1);
    for (int16_t id = 1; id <= 5; ++id) Add(id);
    for (int16_t id = 2; id <= 5; ++id) EXPECT_EQ(DrainerOf(1), DrainerOf(id));
}

TEST_F(RecoveryInstanceRegistryTest, DefaultMarkerWritesTheDestination) {
    BuildPool(2);
    CRecoveryInstanceInfo* destination = nullptr;
    ASSERT_EQ(0, m_registry->AddRecoveryDetails(MakeEntry(1, 0), destination));
    EXPECT_EQ(nullptr, destination);
    ASSERT_EQ(0, m_registry->AddRecoveryDetails(MakeEntry(2, 1), destination));
    ASSERT_NE(nullptr, destination);
    EXPECT_EQ(2, destination->GetRecoveryInstanceKey());
    ASSERT_EQ(0, m_registry->AddRecoveryDetails(MakeEntry(3, 1), destination));
    EXPECT_EQ(3, destination->GetRecoveryInstanceKey());  // the last one wins
    EXPECT_STREQ("instance 3", destination->GetKeelwayInfo().m_szKeelwayText);
}

TEST_F(RecoveryInstanceRegistryTest, DuplicateRecoveryIdIsRefusedAndTheFirstStays) {
    BuildPool(2);
    CRecoveryInstanceInfo* first = Add(4);
    CRecoveryInstanceInfo* destination = first;
    EXPECT_EQ(-1, m_registry->AddRecoveryDetails(MakeEntry(4), destination));
    EXPECT_CHAIN(NewErrorLines(),
                 Line(-10000, kRegistry, "AddRecoveryDetails", -499, "Get interface from map error."));
    EXPECT_EQ(first, destination);
    CRecoveryInstanceInfo* found = nullptr;
    EXPECT_EQ(0, m_registry->GetRecoveryInstanceInfo(4, found));
    EXPECT_EQ(first, found);
}

TEST_F(RecoveryInstanceRegistryTest, LookupOfZeroOrNegativeFailsAndOfUnknownFindsNothing) {
    BuildPool(1);
    Add(2);
    for (int16_t id : {0, -1, -32768}) {
        CRecoveryInstanceInfo* instance = nullptr;
        EXPECT_EQ(-1, m_registry->GetRecoveryInstanceInfo(id, instance)) << id;
        EXPECT_CHAIN(NewErrorLines(),
                     Line(-10000, kRegistry, "GetRecoveryInstanceInfo", -499, "Invalid RecoveryId."));
    }
    CRecoveryInstanceInfo* instance = reinterpret_cast<CRecoveryInstanceInfo*>(this);
    EXPECT_EQ(0, m_registry->GetRecoveryInstanceInfo(3, instance));
    EXPECT_EQ(nullptr, instance);
    EXPECT_TRUE(NewErrorLines().empty());
}

// Lookups without the lock cover a fixed number of instances; the rest come from the map.
// After the clean-up nothing is found any more.
TEST_F(RecoveryInstanceRegistryTest, EveryInstanceIsFoundBeyondTheFirstSixteenAndNoneAfterCleanup) {
    BuildPool(2);
    constexpr int16_t kInstances = 40;
    std::vector<CRecoveryInstanceInfo*> added;
    for (int16_t id = 1; id <= kInstances; ++id) {
        CRecoveryInstanceInfo* destination = nullptr;
        ASSERT_EQ(0, m_registry->AddRecoveryDetails(MakeEntry(id), destination));
        added.push_back(destination);
    }
    for (int16_t id = 1; id <= kInstances; ++id) {
        CRecoveryInstanceInfo* found = nullptr;
        EXPECT_EQ(0, m_registry->GetRecoveryInstanceInfo(id, found));
        EXPECT_EQ(added[static_cast<size_t>(id - 1)], found) << id;
    }
    CRecoveryInstanceInfo* destination = nullptr;
    EXPECT_EQ(-1, m_registry->AddRecoveryDetails(MakeEntry(33), destination));  // still a duplicate
    NewErrorLines();
    m_registry->Cleanup();
    for (int16_t id : {1, 16, 17, 40}) {
        CRecoveryInstanceInfo* found = reinterpret_cast<CRecoveryInstanceInfo*>(this);
        EXPECT_EQ(0, m_registry->GetRecoveryInstanceInfo(id, found));
        EXPECT_EQ(nullptr, found) << id;
    }
    ASSERT_EQ(0, m_registry->AddRecoveryDetails(MakeEntry(5), destination));
    CRecoveryInstanceInfo* found = nullptr;
    EXPECT_EQ(0, m_registry->GetRecoveryInstanceInfo(5, found));
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(5, found->GetRecoveryInstanceKey());
    EXPECT_TRUE(NewErrorLines().empty());
}

TEST_F(RecoveryInstanceRegistryTest, StateIsRecordedForRegisteredInstancesOnly) {
    BuildPool(1);
    CRecoveryInstanceInfo* instance = Add(2);
    EXPECT_EQ(0, m_registry->SetRecoveryState(2, 3));
    EXPECT_EQ(3u, instance->GetRecoveryState());

    EXPECT_EQ(-1, m_registry->SetRecoveryState(9, 1));
    EXPECT_CHAIN(NewErrorLines(), Line(-9950, "CRecoveryInstanceInfoManagerTS", "SetRecoveryState", -498,
                                       "RecoveryInstanceInfo failed."));
    EXPECT_EQ(-1, m_registry->SetRecoveryState(0, 1));
    EXPECT_CHAIN(NewErrorLines(),
                 Line(-10000, kRegistry, "GetRecoveryInstanceInfo", -499, "Invalid RecoveryId."),
                 Line(-10000, "CRecoveryInstanceInfoManagerTS", "SetRecoveryState", -498,
                      "GetRecoveryInfo failed."));
}

TEST_F(RecoveryInstanceRegistryTest, FailedBindingLeavesAnInstanceWithoutDrainer) {
    CreateController();  // no pool: no drainer to hand out
    m_registry = std::make_unique<CRecoveryInstanceManagerTS>();
    CRecoveryInstanceInfo* destination = nullptr;
    EXPECT_EQ(-1, m_registry->AddRecoveryDetails(MakeEntry(5), destination));
    EXPECT_EQ(nullptr, destination);
    EXPECT_CHAIN(NewErrorLines(),
                 Line(-9950, "CMTProcessor", "GetStore2PostMessage", -499, "Drainer Grabber null."),
                 Line(-9950, "CKeelwayController", "GetNextQSendMessageDrainer", -499,
                      "GetStore2PostMessage Failed."),
                 Line(-10000, kRegistry, "AttachSendMessageDrainer", -499,
                      "GetNextQSendMessageDrainer failed."),
                 Line(-10000, kRegistry, "AddRecoveryDetails", -499, "AttachSendMessageDrainer failed."));

    CRecoveryInstanceInfo* instance = nullptr;
    ASSERT_EQ(0, m_registry->GetRecoveryInstanceInfo(5, instance));
    ASSERT_NE(nullptr, instance);  // it stays registered
    CDrainer* drainer = nullptr;
    EXPECT_EQ(-1, instance->GetSendMessageDrainer(drainer));
    EXPECT_EQ(nullptr, drainer);
    EXPECT_CHAIN(NewErrorLines(), Line(-9950, "CRecoveryInstanceInfo", "GetSendMessageDrainer", -499,
                                       "SendMessageDrainer NULL."));
}

TEST_F(RecoveryInstanceRegistryTest, BindingNeedsTheControllerAndAnInstance) {
    BuildPool(1);
    EXPECT_EQ(-1, m_registry->AttachSendMessageDrainer(nullptr));
    EXPECT_CHAIN(NewErrorLines(),
                 Line(-9950, kRegistry, "AttachSendMessageDrainer", -499, "RecoveryInstanceInfo null."));
    g_pcKeelwayController = nullptr;
    CRecoveryInstanceInfo* destination = nullptr;
    EXPECT_EQ(-1, m_registry->AddRecoveryDetails(MakeEntry(1), destination));
    g_pcKeelwayController = m_controller.get();
    EXPECT_CHAIN(NewErrorLines(),
                 Line(-9950, kRegistry, "AttachSendMessageDrainer", -499,
                      "Global pointer g_pcKeelwayController is null."),
                 Line(-10000, kRegistry, "AddRecoveryDetails", -499, "AttachSendMessageDrainer failed."));
}

TEST_F(RecoveryInstanceRegistryTest, InstanceRefusesANullDrainer) {
    CRecoveryInstanceInfo instance(MakeEntry(1));
    EXPECT_EQ(-1, instance.AttachSendMessageDrainer(nullptr));
    EXPECT_CHAIN(NewErrorLines(),
                 Line(-9950, "CRecoveryInstanceInfo", "AttachSendMessageDrainer", -499, "SendDrainer Null"));
}

// The pool's drainers outlive the registry: destroying it destroys its instances only.
TEST_F(RecoveryInstanceRegistryTest, DestroyingTheRegistryLeavesTheDrainers) {
    BuildPool(2);
    Add(1);
    Add(2);
    CDrainer* drainer = DrainerOf(1);
    m_registry.reset();
    EXPECT_EQ(0u, drainer->GetThreadID());  // still a live drainer of the pool
    CDrainer* next = nullptr;
    ASSERT_EQ(0, Controller().GetNextQSendMessageDrainer(next));
    EXPECT_EQ(drainer, next);
    EXPECT_TRUE(NewErrorLines().empty());
}

}  // namespace
}  // namespace routing_test
