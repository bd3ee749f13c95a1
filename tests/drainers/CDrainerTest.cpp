#include "DrainersTestSupport.h"

namespace drainers_test {
namespace {

class CDrainerTest : public DrainersTest {
protected:
    // A drainer whose thread runs and processes.
    std::unique_ptr<CRecordingDrainer> StartedDrainer() {
        auto d = std::make_unique<CRecordingDrainer>(Behaviour());
        EXPECT_EQ(0, d->CreateDrainerFramework("TestDrainer", Thread::kPriorityNormal).nStatus);
        EXPECT_EQ(0, d->StartDrainer().nStatus);
        return d;
    }
};

const char* const kStartTwice = "Error occured. |  | CDrainer | StartDrainer | High Severity | ";
const char* const kCreateTwice =
    "Error occured. |  | CDrainer | CreateDrainerFramework | Normal Severity | Drainer framework.";
const char* const kRemoveEmpty =
    "Error occured. |  | CDrainer | RemoveFromStore | Very High Severity | ";
const char* const kAddNull = "Error occured. |  | CDrainer | AddToStore | Very High Severity | ";
const char* const kResetNeverCreated =
    "Error occured. |  | CDrainer | ResetDrainerFramework | High Severity | ";

TEST_F(CDrainerTest, TwoAddsAfterOneWakeUpAreBothProcessedInOrder) {
    auto d = StartedDrainer();
    ASSERT_EQ(0, d->AddToStore(Msg(1)).nStatus);
    ASSERT_TRUE(m_recorder.WaitDeleted(1));
    // The thread has found the store empty again and waits: the first add signals, the
    // second finds a message in the store and does not.
    ASSERT_EQ(0, d->AddToStore(Msg(2)).nStatus);
    ASSERT_EQ(0, d->AddToStore(Msg(3)).nStatus);
    ASSERT_TRUE(m_recorder.WaitDeleted(3));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), m_recorder.ProcessedIds());
    EXPECT_EQ((std::vector<int>{1, 2, 3}), m_recorder.DeletedIds());
    EXPECT_TRUE(TakeErrorLines().empty());
}

TEST_F(CDrainerTest, MessagesAddedWhileOneIsProcessedFollowInOrderOnTheDrainerThread) {
    auto d = StartedDrainer();
    m_gate.Hold(0);
    ASSERT_EQ(0, d->AddToStore(Msg(0)).nStatus);
    ASSERT_TRUE(m_gate.WaitReached());
    for (int i = 1; i <= 20; ++i) ASSERT_EQ(0, d->AddToStore(Msg(i)).nStatus);
    m_gate.Open();
    ASSERT_TRUE(m_recorder.WaitDeleted(21));
    std::vector<int> expected;
    for (int i = 0; i <= 20; ++i) expected.push_back(i);
    EXPECT_EQ(expected, m_recorder.ProcessedIds());
    for (const Recorder::Entry& e : m_recorder.ProcessedEntries()) {
        EXPECT_EQ(d->GetThreadID(), e.dwThreadID);
    }
}

TEST_F(CDrainerTest, MessagesBeforeStartDrainerAreDeletedUnprocessed) {
    CRecordingDrainer d(Behaviour());
    ASSERT_EQ(0, d.CreateDrainerFramework("TestDrainer", Thread::kPriorityNormal).nStatus);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(0, d.AddToStore(Msg(i)).nStatus);
    ASSERT_TRUE(m_recorder.WaitDeleted(3));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), m_recorder.DeletedIds());
    EXPECT_TRUE(m_recorder.ProcessedIds().empty());

    ASSERT_EQ(0, d.StartDrainer().nStatus);
    ASSERT_EQ(0, d.AddToStore(Msg(4)).nStatus);
    ASSERT_TRUE(m_recorder.WaitDeleted(4));
    EXPECT_EQ((std::vector<int>{4}), m_recorder.ProcessedIds());
}

TEST_F(CDrainerTest, StartDrainerTwiceLogsAndStillSucceeds) {
    auto d = StartedDrainer();
    EXPECT_TRUE(TakeErrorLines().empty());
    EXPECT_EQ(0, d->StartDrainer().nStatus);
    EXPECT_EQ(1, d->GetDrainerStatusFlag());
    EXPECT_EQ((std::vector<std::string>{kStartTwice}), TakeErrorLines());
}

TEST_F(CDrainerTest, CreateDrainerFrameworkTwiceFailsAndKeepsTheOneThread) {
    CRecordingDrainer d(Behaviour());
    ASSERT_EQ(0, d.CreateDrainerFramework("TestDrainer", Thread::kPriorityNormal).nStatus);
    uint32_t dwThreadID = d.GetThreadID();
    EXPECT_NE(0u, dwThreadID);
    EXPECT_EQ(1u, d.IsFrameworkStarted());

    EXPECT_EQ(-1, d.CreateDrainerFramework("Second", Thread::kPriorityNormal).nStatus);
    EXPECT_EQ((std::vector<std::string>{kCreateTwice}), TakeErrorLines());
    EXPECT_EQ(dwThreadID, d.GetThreadID());

    std::vector<std::string> threadLines = LogFileLines();
    EXPECT_EQ(1u, CountContaining(threadLines, "| TestDrainer | Thread created. |"));
    EXPECT_EQ(1u, CountContaining(threadLines, "| TestDrainer | Thread's message queue created. |"));
    EXPECT_EQ(0u, CountContaining(threadLines, "Second"));
    EXPECT_EQ(2u, CountContaining(threadLines, std::to_string(dwThreadID) + " | TestDrainer |"));
}

TEST_F(CDrainerTest, RemoveFromEmptyStoreYieldsNullAndLogs) {
    CRecordingDrainer d(Behaviour());
    EXPECT_EQ(nullptr, d.RemoveFromStore());
    EXPECT_EQ((std::vector<std::string>{kRemoveEmpty}), TakeErrorLines());
}

TEST_F(CDrainerTest, AddingNullFailsAndLeavesTheStoreUnchanged) {
    CRecordingDrainer d(Behaviour());
    EXPECT_EQ(-1, d.AddToStore(nullptr).nStatus);
    EXPECT_EQ((std::vector<std::string>{kAddNull}), TakeErrorLines());
    EXPECT_TRUE(d.IsStoreEmpty());
}

TEST_F(CDrainerTest, StoreIsFirstInFirstOut) {
    CRecordingDrainer d(Behaviour());  // no thread: the test takes the messages itself
    ASSERT_EQ(0, d.AddToStore(Msg(5)).nStatus);
    ASSERT_EQ(0, d.AddToStore(Msg(6)).nStatus);
    EXPECT_FALSE(d.IsStoreEmpty());
    EXPECT_EQ(Msg(5), d.RemoveFromStore());
    EXPECT_EQ(Msg(6), d.RemoveFromStore());
    EXPECT_TRUE(d.IsStoreEmpty());
}

TEST_F(CDrainerTest, ResetProcessesEveryStoredMessageBeforeTheThreadEnds) {
    auto d = StartedDrainer();
    uint32_t dwThreadID = d->GetThreadID();
    m_gate.Hold(0);
    ASSERT_EQ(0, d->AddToStore(Msg(0)).nStatus);
    ASSERT_TRUE(m_gate.WaitReached());
    for (int i = 1; i <= 9; ++i) ASSERT_EQ(0, d->AddToStore(Msg(i)).nStatus);

    // The reset waits for the thread, which is held in the first message.
    AutoResetEvent evResetting;
    struct Call {
        CDrainer* pDrainer;
        AutoResetEvent* pResetting;
    } call{d.get(), &evResetting};
    auto pResetter = Thread::Start(
        [](void* p) {
            auto* c = static_cast<Call*>(p);
            c->pResetting->Set();
            c->pDrainer->ResetDrainerFramework();
            return 0;
        },
        &call, Thread::kPriorityNormal);
    ASSERT_TRUE(pResetter);
    ASSERT_EQ(AutoResetEvent::WaitResult::Signalled, evResetting.Wait(kWaitMs));
    m_gate.Open();
    pResetter->Join();

    std::vector<int> expected;
    for (int i = 0; i <= 9; ++i) expected.push_back(i);
    EXPECT_EQ(expected, m_recorder.ProcessedIds());
    EXPECT_EQ(expected, m_recorder.DeletedIds());
    EXPECT_EQ(0u, d->IsFrameworkStarted());
    EXPECT_TRUE(d->IsStoreEmpty());
    EXPECT_TRUE(TakeErrorLines().empty());
    EXPECT_EQ(1u, CountContaining(LogFileLines(),
                                  std::to_string(dwThreadID) + " |  | Thread terminated. |"));
}

TEST_F(CDrainerTest, ResetPrintsTheThreadIdentifier) {
    auto d = StartedDrainer();
    uint32_t dwThreadID = d->GetThreadID();
    testing::internal::CaptureStdout();
    d->ResetDrainerFramework();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("Drainier thread about to be terminated with ID : " + std::to_string(dwThreadID) +
                  "\r\n",
              out);
}

TEST_F(CDrainerTest, ResetOfANeverCreatedDrainerLogsAndChangesNothing) {
    CRecordingDrainer d(Behaviour());
    d.ResetDrainerFramework();
    EXPECT_EQ((std::vector<std::string>{kResetNeverCreated}), TakeErrorLines());
    EXPECT_EQ(0u, d.IsFrameworkStarted());
    EXPECT_EQ(0u, d.GetThreadID());
}

TEST_F(CDrainerTest, MessagesAddedAfterResetAreFreedAtDestructionWithOneCountingRecord) {
    auto d = StartedDrainer();
    ASSERT_EQ(0, d->AddToStore(Msg(1)).nStatus);
    d->ResetDrainerFramework();
    ASSERT_EQ((std::vector<int>{1}), m_recorder.ProcessedIds());

    for (int i = 2; i <= 4; ++i) ASSERT_EQ(0, d->AddToStore(Msg(i)).nStatus);
    EXPECT_FALSE(d->IsStoreEmpty());
    EXPECT_EQ((std::vector<int>{1}), m_recorder.DeletedIds());
    TakeErrorLines();

    d.reset();
    EXPECT_EQ((std::vector<int>{1}), m_recorder.ProcessedIds());
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), m_recorder.DeletedIds());
    EXPECT_EQ((std::vector<std::string>{
                  "Error occured. |  | CDrainer | EndDrainerNFreeStore | High Severity | "
                  "3 message(s) freed unprocessed: the drainer thread had ended."}),
              TakeErrorLines());
}

TEST_F(CDrainerTest, DestroyingADrainerThatWasNeverResetEndsItsThreadAndFreesTheStore) {
    auto d = StartedDrainer();
    m_gate.Hold(0);
    ASSERT_EQ(0, d->AddToStore(Msg(0)).nStatus);
    ASSERT_TRUE(m_gate.WaitReached());
    ASSERT_EQ(0, d->AddToStore(Msg(1)).nStatus);
    m_gate.Open();
    d.reset();
    // The message in hand is finished; what waits in the store is freed, not processed.
    std::vector<int> processed = m_recorder.ProcessedIds();
    ASSERT_FALSE(processed.empty());
    EXPECT_EQ(0, processed.front());
    std::vector<int> deleted = m_recorder.DeletedIds();
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ((std::vector<int>{0, 1}), deleted);
}

TEST_F(CDrainerTest, ACreatedDrainerIsNotCreatedAgainAfterReset) {
    auto d = StartedDrainer();
    d->ResetDrainerFramework();
    EXPECT_EQ(-1, d->CreateDrainerFramework("TestDrainer", Thread::kPriorityNormal).nStatus);
    EXPECT_EQ((std::vector<std::string>{kCreateTwice}), TakeErrorLines());
}

TEST_F(CDrainerTest, AnExceptionInAPassLeavesOneExceptionLineFreesItsMessageAndTheLoopGoesOn) {
    TestBehaviour b = Behaviour();
    b.nThrowOn = 2;
    CRecordingDrainer d(b);
    ASSERT_EQ(0, d.CreateDrainerFramework("TestDrainer", Thread::kPriorityNormal).nStatus);
    ASSERT_EQ(0, d.StartDrainer().nStatus);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(0, d.AddToStore(Msg(i)).nStatus);
    ASSERT_TRUE(m_recorder.WaitDeleted(3));
    EXPECT_EQ((std::vector<int>{1, 3}), m_recorder.ProcessedIds());
    // The message of the failed pass is freed all the same.
    EXPECT_EQ((std::vector<int>{1, 2, 3}), m_recorder.DeletedIds());
    EXPECT_EQ("09 : 05 : 07 |  \t TestDrainer::DrainerProc \n",
              ReadFile(m_dir / "20240131Exception.txt"));
}

TEST_F(CDrainerTest, ProcessedReusableMessagesAreKeptAsSparesUpToTheBoundAndDeletedAtTheEnd) {
    TestBehaviour b = Behaviour();
    b.bReusable = true;
    auto d = std::make_unique<CRecordingDrainer>(b);
    ASSERT_EQ(0, d->CreateDrainerFramework("TestDrainer", Thread::kPriorityNormal).nStatus);
    ASSERT_EQ(0, d->StartDrainer().nStatus);
    EXPECT_EQ(nullptr, d->TakeSpare());
    const int nCount = static_cast<int>(CDrainer::kMaxSpares) + 10;
    m_gate.Hold(0);
    for (int i = 0; i < nCount; ++i) ASSERT_EQ(0, d->AddToStore(Msg(i)).nStatus);
    ASSERT_TRUE(m_gate.WaitReached());
    m_gate.Open();
    // The first kMaxSpares are kept; the rest is deleted.
    ASSERT_TRUE(m_recorder.WaitDeleted(10));
    std::vector<int> beyond;
    for (int i = static_cast<int>(CDrainer::kMaxSpares); i < nCount; ++i) beyond.push_back(i);
    EXPECT_EQ(beyond, m_recorder.DeletedIds());

    std::vector<int> spares;
    while (void* pSpare = d->TakeSpare()) spares.push_back(*static_cast<int*>(pSpare));
    std::sort(spares.begin(), spares.end());
    std::vector<int> kept;
    for (int i = 0; i < static_cast<int>(CDrainer::kMaxSpares); ++i) kept.push_back(i);
    EXPECT_EQ(kept, spares);  // each once, and now the caller's

    // Filled again and processed again, two spares are kept again and deleted with the drainer,
    // which counts them as nothing left unprocessed.
    ASSERT_EQ(0, d->AddToStore(Msg(1)).nStatus);  // not 0, which the gate would hold
    ASSERT_EQ(0, d->AddToStore(Msg(2)).nStatus);
    ASSERT_TRUE(m_recorder.WaitProcessed(static_cast<size_t>(nCount) + 2));
    d.reset();
    std::vector<int> deleted = m_recorder.DeletedIds();
    std::sort(deleted.begin(), deleted.end());
    beyond.insert(beyond.begin(), {1, 2});
    EXPECT_EQ(beyond, deleted);
    EXPECT_TRUE(TakeErrorLines().empty());
}

TEST_F(CDrainerTest, WithoutUtilityManagerOperationsFailAndLogNothing) {
    CRecordingDrainer d(Behaviour());
    g_pcUtilityManager = nullptr;
    EXPECT_EQ(-1, d.CreateDrainerFramework("TestDrainer", Thread::kPriorityNormal).nStatus);
    EXPECT_EQ(-1, d.StartDrainer().nStatus);
    EXPECT_EQ(-1, d.AddToStore(Msg(1)).nStatus);
    d.ResetDrainerFramework();
    g_pcUtilityManager = m_manager.get();
    EXPECT_EQ(0u, d.GetThreadID());
    EXPECT_TRUE(d.IsStoreEmpty());
    EXPECT_TRUE(TakeErrorLines().empty());
}

}  // namespace
}  // namespace drainers_test
