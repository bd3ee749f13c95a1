#include <atomic>
#include <vector>

#include "RoutingTestSupport.h"
#include "routing/CEntityInfoManagerTS.h"

namespace routing_test {
namespace {

const char* const kEntity = "CEntityInfoManagerTS";

class EntityInfoManagerTest : public RoutingTest {
protected:
    void SetUp() override {
        RoutingTest::SetUp();
        m_map = std::make_unique<CEntityInfoManagerTS>();
    }
    void TearDown() override {
        m_map.reset();
        RoutingTest::TearDown();
    }

    int16_t RecoveryIdOf(const std::string& code) {
        int16_t id = -1;
        return m_map->GetRecoverykeyFromEntityId(code, id) == 0 ? id : -1;
    }

    std::unique_ptr<CEntityInfoManagerTS> m_map;
};

TEST_F(EntityInfoManagerTest, AddBeforeSynchronisationStartIsRefused) {
    EXPECT_EQ(CEntityInfoManagerTS::kStateInitialised, m_map->GetMapState());
    EXPECT_EQ(-1, m_map->BuildEntity2RecoveryIDMapFramework(MakeEntity("AB1", 3)));
    EXPECT_CHAIN(NewErrorLines(), Line(-10000, kEntity, "BuildEntity2RecoveryIDMapFramework", -499,
                                       "Error in InitializeDataMember."));
    EXPECT_EQ(-1, RecoveryIdOf("AB1"));
}

TEST_F(EntityInfoManagerTest, SynchronisationMapStripsCodesAndRefusesDuplicates) {
    ASSERT_EQ(0, m_map->SetSynchronizationStarted());
    EXPECT_EQ(0, m_map->BuildEntity2RecoveryIDMapFramework(MakeEntity(" AB1 ", 3)));
    EXPECT_EQ(0, m_map->BuildEntity2RecoveryIDMapFramework(MakeEntity("ab1", 4)));
    EXPECT_EQ(3, RecoveryIdOf("AB1"));
    EXPECT_EQ(4, RecoveryIdOf("ab1"));  // letter case counts
    EXPECT_TRUE(NewErrorLines().empty());

    EXPECT_EQ(-1, m_map->BuildEntity2RecoveryIDMapFramework(MakeEntity("AB1", 9)));
    EXPECT_CHAIN(NewErrorLines(),
                 Line(-10000, kEntity, "AddEntityDetailsWithoutLock", -499, "Element already in map."),
                 Line(-10000, kEntity, "BuildEntity2RecoveryIDMapFramework", -499,
                      "AddEntityDetailsWithoutLock failed."));
    EXPECT_EQ(3, RecoveryIdOf("AB1"));  // the first stays
}

TEST_F(EntityInfoManagerTest, BlankCodesAreRefusedInBothMaps) {
    struct Case {
        uint32_t state;
        const char* function;
        const char* failed;
    } cases[] = {
        {CEntityInfoManagerTS::kStateSyncStarted, "AddEntityDetailsWithoutLock",
         "AddEntityDetailsWithoutLock failed."},
        {CEntityInfoManagerTS::kStateSyncCompleted, "AddEntityDetailsWithLock",
         "AddEntityDetailsWithLock failed."},
    };
    for (const Case& c : cases) {
        if (c.state == CEntityInfoManagerTS::kStateSyncStarted) m_map->SetSynchronizationStarted();
        else m_map->SetSynchronizationCompleted();
        for (const char* code : {"", "     ", "\t "}) {
            SCOPED_TRACE(std::string(c.function) + " code '" + code + "'");
            EXPECT_EQ(-1, m_map->BuildEntity2RecoveryIDMapFramework(MakeEntity(code, 2)));
            EXPECT_CHAIN(NewErrorLines(),
                         Line(-10000, kEntity, c.function, -499, "Entity Code is empty."),
                         Line(-10000, kEntity, "BuildEntity2RecoveryIDMapFramework", -499, c.failed));
        }
    }
}

TEST_F(EntityInfoManagerTest, RealTimeEntitiesAfterTheEndAreFoundAndNotDuplicated) {
    m_map->SetSynchronizationStarted();
    ASSERT_EQ(0, m_map->BuildEntity2RecoveryIDMapFramework(MakeEntity("AB1", 3)));
    m_map->SetSynchronizationCompleted();

    EXPECT_EQ(0, m_map->BuildEntity2RecoveryIDMapFramework(MakeEntity("XY9", 5)));
    EXPECT_EQ(5, RecoveryIdOf("XY9"));
    EXPECT_TRUE(NewErrorLines().empty());

    // A code of either map is refused after the end too.
    for (const char* code : {"AB1", "XY9"}) {
        EXPECT_EQ(-1, m_map->BuildEntity2RecoveryIDMapFramework(MakeEntity(code, 7)));
        EXPECT_CHAIN(NewErrorLines(),
                     Line(-10000, kEntity, "AddEntityDetailsWithLock", -499, "Error already in map."),
                     Line(-10000, kEntity, "BuildEntity2RecoveryIDMapFramework", -499,
                          "AddEntityDetailsWithLock failed."));
    }
    EXPECT_EQ(3, RecoveryIdOf("AB1"));
    EXPECT_EQ(5, RecoveryIdOf("XY9"));

    // A new start keeps what is held, and adds go to the synchronisation map again.
    m_map->SetSynchronizationStarted();
    EXPECT_EQ(-1, m_map->BuildEntity2RecoveryIDMapFramework(MakeEntity("XY9", 1)));
    EXPECT_EQ(0, m_map->BuildEntity2RecoveryIDMapFramework(MakeEntity("CD2", 1)));
    EXPECT_EQ(1, RecoveryIdOf("CD2"));
}

TEST_F(EntityInfoManagerTest, UnknownCodeFailsTheLookup) {
    m_map->SetSynchronizationStarted();
    int16_t id = 42;
    EXPECT_EQ(-1, m_map->GetRecoverykeyFromEntityId("NO1", id));
    EXPECT_CHAIN(NewErrorLines(), Line(-10000, kEntity, "GetRecoverykeyFromEntityId", -499,
                                       "Error in GetRecoveryIDWithLock."));
}

TEST_F(EntityInfoManagerTest, ConcurrentRealTimeAddsOfOneCodeLetExactlyOneWin) {
    m_map->SetSynchronizationCompleted();
    constexpr int kThreads = 8;
    constexpr int kCodes = 50;
    std::atomic<int> wins[kCodes] = {};
    RunConcurrently(kThreads, [&](int t) {
        for (int c = 0; c < kCodes; ++c) {
            char code[6];
            std::snprintf(code, sizeof(code), "E%d", c);
            if (m_map->BuildEntity2RecoveryIDMapFramework(MakeEntity(code, static_cast<int16_t>(t + 1))) == 0) {
                wins[c].fetch_add(1);
            }
            int16_t id = 0;
            (void)m_map->GetRecoverykeyFromEntityId(code, id);
        }
    });
    for (int c = 0; c < kCodes; ++c) {
        EXPECT_EQ(1, wins[c].load()) << "code E" << c;
        char code[6];
        std::snprintf(code, sizeof(code), "E%d", c);
        EXPECT_GE(RecoveryIdOf(code), 1);
    }
}

// An add that read the state just before the end of the synchronisation meets a real-time add of
// the same code: the code ends up in one map only.
TEST_F(EntityInfoManagerTest, ASynchronisationAddRacingARealTimeAddOfOneCodeLetsExactlyOneWin) {
    constexpr int kThreads = 8;
    constexpr int kCodes = 200;
    std::atomic<int> wins[kCodes] = {};
    std::atomic<int> arrived{0};
    RunConcurrently(kThreads, [&](int t) {
        for (int c = 0; c < kCodes; ++c) {
            // Every thread at the same code at once.
            arrived.fetch_add(1);
            while (arrived.load() < (c + 1) * kThreads) {
            }
            char code[6];
            std::snprintf(code, sizeof(code), "S%d", c);
            const EntityInfo entity = MakeEntity(code, static_cast<int16_t>(t + 1));
            const int16_t result = t % 2 == 0 ? m_map->AddEntityDetailsWithoutLock(entity)
                                              : m_map->AddEntityDetailsWithLock(entity);
            if (result == 0) wins[c].fetch_add(1);
        }
    });
    for (int c = 0; c < kCodes; ++c) EXPECT_EQ(1, wins[c].load()) << "code S" << c;
}

TEST_F(EntityInfoManagerTest, WithoutUtilityManagerEveryOperationFailsSilently) {
    m_map->SetSynchronizationStarted();
    g_pcUtilityManager = nullptr;
    int16_t id = 0;
    EXPECT_EQ(-1, m_map->SetSynchronizationCompleted());
    EXPECT_EQ(-1, m_map->BuildEntity2RecoveryIDMapFramework(MakeEntity("AB1", 3)));
    EXPECT_EQ(-1, m_map->GetRecoverykeyFromEntityId("AB1", id));
    g_pcUtilityManager = m_manager.get();
    EXPECT_TRUE(NewErrorLines().empty());
}

// Through the controller: the synchronisation steps and the entity route.
TEST_F(EntityInfoManagerTest, ControllerForwardsSynchronisationAndRoutesByEntity) {
    CreateQueue("ent1");
    CKeelwayController& controller = CreateController();
    ASSERT_EQ(0, controller.InitializeKeelway(MakeInit({{4, QueuePath("ent1"), 1}}, 1)));
    SkipErrorLines();

    EXPECT_EQ(-1, controller.SynchronizeKeelwayInfo(MakeEntity("AB1", 4)));
    EXPECT_CHAIN(NewErrorLines(),
                 Line(-10000, kEntity, "BuildEntity2RecoveryIDMapFramework", -499,
                      "Error in InitializeDataMember."),
                 Line(-10000, "CKeelwayController", "SynchronizeKeelwayInfo", -499,
                      "BuildEntity2RecoveryIDMapFramework  Failed."));

    ASSERT_EQ(0, controller.SynchronizationStarted());
    ASSERT_EQ(0, controller.SynchronizeKeelwayInfo(MakeEntity("AB1", 4)));
    ASSERT_EQ(0, controller.SynchronizeKeelwayInfo(MakeEntity("ZZ9", 8)));  // no such instance
    ASSERT_EQ(0, controller.SynchronizationCompleted());
    ASSERT_EQ(0, controller.StartKeelway());
    ASSERT_EQ(0, controller.SetKeelwayState(4, 2));
    // Real-time entity, after start.
    ASSERT_EQ(0, controller.SynchronizeKeelwayInfo(MakeEntity("RT1", 4)));
    SkipErrorLines();

    EXPECT_EQ(0, controller.SendToAppropiateRecovey(" AB1 ", MakeMessage("by entity")));
    EXPECT_EQ(0, controller.SendToAppropiateRecovey("RT1", MakeMessage("by real-time entity")));
    EXPECT_EQ(-1, controller.SendToAppropiateRecovey("  ", MakeMessage("x")));
    EXPECT_EQ(-1, controller.SendToAppropiateRecovey("NO1", MakeMessage("x")));
    EXPECT_EQ(-1, controller.SendToAppropiateRecovey("ZZ9", MakeMessage("x")));
    EXPECT_CHAIN(NewErrorLines(),
                 Line(-10000, "CKeelwayController", "SendToAppropiateRecovey", -499, "EntityCode Empty."),
                 Line(-10000, kEntity, "GetRecoverykeyFromEntityId", -499, "Error in GetRecoveryIDWithLock."),
                 Line(-10000, "CKeelwayController", "SendToAppropiateRecovey", -499,
                      "GetRecoveryIDFromEntityCode Failed."),
                 Line(-10000, "CKeelwayController", "SendToSpecificKeelway", -499,
                      "GetRecoveryInstanceInfo Failed."),
                 Line(-10000, "CKeelwayController", "SendToAppropiateRecovey", -499,
                      "SendToSpecificKeelway Failed."));

    ASSERT_EQ(0, controller.StopKeelway());
    EXPECT_EQ((std::vector<std::string>{"by entity", "by real-time entity"}), Bodies(Drain("ent1")));
}

}  // namespace
}  // namespace routing_test
