#include "drainers/CProcessorDrainer.h"

#include "DrainersTestSupport.h"

namespace drainers_test {
namespace {

class CMTProcessorTest : public DrainersTest {
protected:
    std::unique_ptr<CRecordingProcessor> ProcessorInState(uint32_t nState, uint16_t nCount = 3) {
        auto p = std::make_unique<CRecordingProcessor>(Behaviour());
        if (nState >= 1) {
            EXPECT_EQ(0, p->InitialiseDataMembers(nCount));
        }
        if (nState >= 2) {
            EXPECT_EQ(0, p->CreateProcessorFramework(Thread::kPriorityNormal).nStatus);
        }
        if (nState >= 3) {
            EXPECT_EQ(0, p->StartProcessorFramework().nStatus);
        }
        if (nState >= 4) {
            EXPECT_EQ(0, p->StopProcessorFramework().nStatus);
        }
        EXPECT_EQ(nState, p->GetProcessorState());
        return p;
    }
};

const std::string kStepRefused = "Error code pending. |  | CMTProcessor | ";

TEST_F(CMTProcessorTest, EachStepNeedsExactlyTheStateBeforeIt) {
    struct Case {
        uint32_t nState;
        const char* szStep;
    };
    const Case cases[] = {
        {0, "CreateProcessorFramework"}, {1, "StartProcessorFramework"},
        {2, "StopProcessorFramework"},   {4, "StopProcessorFramework"},
        {3, "CreateProcessorFramework"}, {0, "StartProcessorFramework"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.szStep) + " in state " + std::to_string(c.nState));
        auto p = ProcessorInState(c.nState);
        TakeErrorLines();
        std::string step = c.szStep;
        StatusInfo result = step == "CreateProcessorFramework" ? p->CreateProcessorFramework(0)
                            : step == "StartProcessorFramework" ? p->StartProcessorFramework()
                                                                 : p->StopProcessorFramework();
        EXPECT_EQ(-1, result.nStatus);
        EXPECT_EQ(c.nState, p->GetProcessorState());
        EXPECT_EQ((std::vector<std::string>{kStepRefused + step + " | Very High Severity | "}),
                  TakeErrorLines());
    }
}

TEST_F(CMTProcessorTest, InitialiseTwiceIsRefusedAndBuildsNoSecondPool) {
    auto p = ProcessorInState(1, 2);
    CDrainer* first = p->GetStore2PostMessage();
    EXPECT_EQ(-1, p->InitialiseDataMembers(5));
    EXPECT_EQ((std::vector<std::string>{
                  "Error code pending. |  | CMTProcessor | InitialiseDataMembers | Very High "
                  "Severity | Processor state."}),
              TakeErrorLines());
    // Still the two drainers of the first pool.
    CDrainer* second = p->GetStore2PostMessage();
    EXPECT_NE(first, second);
    EXPECT_EQ(first, p->GetStore2PostMessage());
}

TEST_F(CMTProcessorTest, NoPoolBeforeInitialise) {
    CRecordingProcessor p(Behaviour());
    EXPECT_EQ(nullptr, p.GetStore2PostMessage());
    EXPECT_EQ((std::vector<std::string>{
                  "Error occured. |  | CMTProcessor | GetStore2PostMessage | Very High Severity "
                  "| Drainer Grabber null."}),
              TakeErrorLines());
}

TEST_F(CMTProcessorTest, LifecycleProcessesEachMessageOnItsDrainersThreadAndStopEndsThem) {
    auto p = ProcessorInState(2);
    std::vector<CDrainer*> drainers;
    for (int i = 0; i < 3; ++i) drainers.push_back(p->GetStore2PostMessage());
    EXPECT_EQ(drainers[0], p->GetStore2PostMessage());  // the cycle is back at the head
    for (CDrainer* d : drainers) EXPECT_NE(0u, d->GetThreadID());
    EXPECT_NE(drainers[0]->GetThreadID(), drainers[1]->GetThreadID());
    EXPECT_NE(drainers[1]->GetThreadID(), drainers[2]->GetThreadID());
    EXPECT_NE(drainers[0]->GetThreadID(), drainers[2]->GetThreadID());

    ASSERT_EQ(0, p->StartProcessorFramework().nStatus);
    for (int i = 0; i < 9; ++i) ASSERT_EQ(0, drainers[i % 3]->AddToStore(Msg(i)).nStatus);
    ASSERT_TRUE(m_recorder.WaitDeleted(9));
    for (const Recorder::Entry& e : m_recorder.ProcessedEntries()) {
        EXPECT_EQ(drainers[e.nId % 3]->GetThreadID(), e.dwThreadID) << e.nId;
    }

    ASSERT_EQ(0, p->StopProcessorFramework().nStatus);
    EXPECT_EQ(CMTProcessor::kStateStopped, p->GetProcessorState());
    for (CDrainer* d : drainers) EXPECT_EQ(0u, d->IsFrameworkStarted());
    EXPECT_EQ(3u, CountContaining(LogFileLines(), "|  | Thread terminated. |"));
    EXPECT_EQ(3u, CountContaining(LogFileLines(), "| KeelwayDll | Thread created. |"));
    EXPECT_TRUE(TakeErrorLines().empty());
}

TEST_F(CMTProcessorTest, StopProcessesEveryMessageStillInTheStores) {
    auto p = ProcessorInState(3, 2);
    CDrainer* d0 = p->GetStore2PostMessage();
    CDrainer* d1 = p->GetStore2PostMessage();
    m_gate.Hold(0);
    ASSERT_EQ(0, d0->AddToStore(Msg(0)).nStatus);
    ASSERT_TRUE(m_gate.WaitReached());
    for (int i = 1; i <= 10; ++i) ASSERT_EQ(0, (i % 2 ? d1 : d0)->AddToStore(Msg(i)).nStatus);
    m_gate.Open();
    ASSERT_EQ(0, p->StopProcessorFramework().nStatus);
    std::vector<int> processed = m_recorder.ProcessedIds();
    std::sort(processed.begin(), processed.end());
    std::vector<int> expected;
    for (int i = 0; i <= 10; ++i) expected.push_back(i);
    EXPECT_EQ(expected, processed);
    EXPECT_EQ(11u, m_recorder.DeletedIds().size());
}

TEST_F(CMTProcessorTest, AFailedProcessingIsLoggedByTheDrainerAndTheMessageStillDeleted) {
    auto p = ProcessorInState(3, 1);
    p->m_nFailOn = 1;
    CDrainer* d = p->GetStore2PostMessage();
    ASSERT_EQ(0, d->AddToStore(Msg(1)).nStatus);
    ASSERT_TRUE(m_recorder.WaitDeleted(1));
    EXPECT_EQ((std::vector<std::string>{
                  "Error code pending. |  | CProcessorDrainer | DoSpecificProcessing | Normal "
                  "Severity | DoSpecificProcessing failed."}),
              TakeErrorLines());
}

TEST_F(CMTProcessorTest, ProcessorDrainerWithoutProcessorOrMessageFails) {
    CProcessorDrainer d(nullptr);
    EXPECT_EQ(-1, d.DoSpecificProcessing(Msg(1)).nStatus);
    EXPECT_EQ(-1, d.DeleteSpecificMessage(nullptr).nStatus);
    EXPECT_EQ((std::vector<std::string>{
                  "Error occured. |  | CProcessorDrainer | InitialiseDataMembers | Very High "
                  "Severity | Parameter null.",
                  "Error code pending. |  | CProcessorDrainer | DoSpecificProcessing | Very High "
                  "Severity | Parameter null.",
                  "Error occured. |  | CProcessorDrainer | DeleteSpecificMessage | Very High "
                  "Severity | Parameter null."}),
              TakeErrorLines());
}

TEST_F(CMTProcessorTest, DestroyingAProcessorThatWasNeverStoppedEndsItsThreads) {
    auto p = ProcessorInState(3, 2);
    CDrainer* d = p->GetStore2PostMessage();
    ASSERT_EQ(0, d->AddToStore(Msg(1)).nStatus);
    ASSERT_TRUE(m_recorder.WaitDeleted(1));
    p.reset();
    EXPECT_EQ((std::vector<int>{1}), m_recorder.ProcessedIds());
}

}  // namespace
}  // namespace drainers_test
