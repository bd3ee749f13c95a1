#pragma once
// Shared fixture of the worker-thread tests: a fresh working directory per test, a fixed
// clock, a utility manager whose error lines the test takes straight off the error queue,
// and drainers and processors that record what they were given.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drainers/CDrainer.h"
#include "drainers/CMTProcessor.h"
#include "logging/CUtilityManager.h"
#include "platform/AutoResetEvent.h"
#include "platform/Clock.h"
#include "platform/CriticalSection.h"
#include "platform/ScopedLock.h"
#include "platform/Thread.h"
#include "support/LogFileText.h"
#include "support/TestClock.h"
#include "support/TestDirectory.h"
#include "support/TestUtilityManager.h"

namespace drainers_test {

namespace fs = std::filesystem;
using keelway::platform::AutoResetEvent;
using keelway::platform::Clock;
using keelway::platform::CriticalSection;
using keelway::platform::ScopedLock;
using keelway::platform::Thread;
using keelway_test::LogFileText;
using keelway_test::TestClock;
using keelway_test::TestDirectory;
using keelway_test::TestUtilityManager;

constexpr uint32_t kWaitMs = 20000;  // only ever reached when something hangs

// What the drainer threads did, in order; outlives the drainers that report to it.
class Recorder {
public:
    struct Entry {
        int nId;
        uint32_t dwThreadID;
    };

    void Processed(int nId) { Add(m_vProcessed, nId); }
    void Deleted(int nId) { Add(m_vDeleted, nId); }

    std::vector<int> ProcessedIds() { return Ids(m_vProcessed); }
    std::vector<int> DeletedIds() { return Ids(m_vDeleted); }
    std::vector<Entry> ProcessedEntries() {
        ScopedLock lock(m_cs);
        return m_vProcessed;
    }

    // Waits until the condition holds; false when nothing made it hold for a long time.
    bool WaitUntil(const std::function<bool(Recorder&)>& condition) {
        for (;;) {
            if (condition(*this)) return true;
            if (m_evChanged.Wait(kWaitMs) != AutoResetEvent::WaitResult::Signalled) {
                return condition(*this);
            }
        }
    }
    bool WaitProcessed(size_t n) {
        return WaitUntil([n](Recorder& r) { return r.ProcessedIds().size() >= n; });
    }
    bool WaitDeleted(size_t n) {
        return WaitUntil([n](Recorder& r) { return r.DeletedIds().size() >= n; });
    }

private:
    void Add(std::vector<Entry>& v, int nId) {
        {
            ScopedLock lock(m_cs);
            v.push_back({nId, Thread::CurrentThreadId()});
        }
        m_evChanged.Set();
    }
    std::vector<int> Ids(const std::vector<Entry>& v) {
        ScopedLock lock(m_cs);
        std::vector<int> ids;
        for (const Entry& e : v) ids.push_back(e.nId);
        return ids;
    }

    CriticalSection m_cs;
    std::vector<Entry> m_vProcessed;
    std::vector<Entry> m_vDeleted;
    AutoResetEvent m_evChanged;
};

// A gate that a processing step can be held at until the test opens it.
class Gate {
public:
    void Hold(int nId) {
        ScopedLock lock(m_cs);
        m_nHeldId = nId;
    }
    // Called by the drainer thread; blocks while the message is the held one.
    void PassOrWait(int nId) {
        {
            ScopedLock lock(m_cs);
            if (nId != m_nHeldId) return;
        }
        m_evReached.Set();
        m_evOpen.Wait(kWaitMs);
    }
    bool WaitReached() { return m_evReached.Wait(kWaitMs) == AutoResetEvent::WaitResult::Signalled; }
    void Open() { m_evOpen.Set(); }

private:
    CriticalSection m_cs;
    int m_nHeldId = -1;
    AutoResetEvent m_evReached;
    AutoResetEvent m_evOpen;
};

// The messages are ints that the test owns; the drainer only records what it did with them.
struct TestBehaviour {
    Recorder* pRecorder = nullptr;
    Gate* pGate = nullptr;
    int nThrowOn = -1;  // DoSpecificProcessing throws for this message
    bool bReusable = false;  // processed messages may be kept as spares
};

inline void ProcessFor(const TestBehaviour& b, void* pMessage) {
    int nId = *static_cast<int*>(pMessage);
    if (b.pGate != nullptr) b.pGate->PassOrWait(nId);
    if (nId == b.nThrowOn) throw std::runtime_error("injected");
    b.pRecorder->Processed(nId);
}

class CRecordingDrainer : public CDrainer {
public:
    explicit CRecordingDrainer(TestBehaviour b) : m_stBehaviour(b) {}
    ~CRecordingDrainer() override { EndDrainerNFreeStore(); }

    StatusInfo DoSpecificProcessing(void* pMessage) override {
        ProcessFor(m_stBehaviour, pMessage);
        return StatusInfo::Success();
    }
    StatusInfo DeleteSpecificMessage(void* pMessage) override {
        m_stBehaviour.pRecorder->Deleted(*static_cast<int*>(pMessage));
        return StatusInfo::Success();
    }
    bool IsReusableMessage(void*) override { return m_stBehaviour.bReusable; }

private:
    TestBehaviour m_stBehaviour;
};

class CRecordingProcessor : public CMTProcessor {
public:
    explicit CRecordingProcessor(TestBehaviour b) : m_stBehaviour(b) {}
    ~CRecordingProcessor() override { ReleaseDrainerGrabber(); }

    StatusInfo DoSpecificProcessing(void* pMessage) override {
        ProcessFor(m_stBehaviour, pMessage);
        return *static_cast<int*>(pMessage) == m_nFailOn ? StatusInfo::Failure()
                                                         : StatusInfo::Success();
    }
    StatusInfo DeleteSpecificMessage(void* pMessage) override {
        m_stBehaviour.pRecorder->Deleted(*static_cast<int*>(pMessage));
        return StatusInfo::Success();
    }

    int m_nFailOn = -1;  // DoSpecificProcessing reports failure for this message

private:
    TestBehaviour m_stBehaviour;
};

class DrainersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_temp.Enter());
        m_dir = m_temp.Path();
        TestClock::Fix(2024, 1, 31, 9, 5, 7, 1706691907);
        ASSERT_TRUE(TestUtilityManager::Create(m_manager));
        for (int i = 0; i < static_cast<int>(sizeof(m_nIds) / sizeof(m_nIds[0])); ++i) m_nIds[i] = i;
    }

    void TearDown() override {
        TakeErrorLines();
        TestUtilityManager::Destroy(m_manager);
        Clock::UseSystem();
        m_temp.Leave();
    }

    void* Msg(int nId) { return &m_nIds[nId]; }
    TestBehaviour Behaviour() {
        TestBehaviour b;
        b.pRecorder = &m_recorder;
        b.pGate = &m_gate;
        return b;
    }

    // The error lines queued so far, each without its time ("HH : MM : SS | ").
    std::vector<std::string> TakeErrorLines() {
        std::vector<std::string> lines;
        for (const std::string& text : TestUtilityManager::TakeQueuedLines(*m_manager)) {
            lines.push_back(text.size() > 15 ? text.substr(15) : text);
        }
        return lines;
    }

    // The error log file's lines (thread lines are written there at once).
    std::vector<std::string> LogFileLines() {
        std::vector<std::string> lines;
        for (const auto& name : LogFileText::FileNames("ZAZLogs")) {
            auto fileLines = LogFileText::SplitLines(LogFileText::Read(fs::path("ZAZLogs") / name));
            lines.insert(lines.end(), fileLines.begin(), fileLines.end());
        }
        return lines;
    }

    static size_t CountContaining(const std::vector<std::string>& lines, const std::string& part) {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        }));
    }

    static std::string ReadFile(const fs::path& path) { return LogFileText::Read(path); }

    TestDirectory m_temp{"drainers"};
    fs::path m_dir;
    std::unique_ptr<CUtilityManager> m_manager;
    Recorder m_recorder;
    Gate m_gate;
    int m_nIds[128];
};

}  // namespace drainers_test
