#include "statistics/CStatisticsThread.h"

#include <utility>

#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/PrivateFiles.h"
#include "statistics/CPrometheusText.h"
#include "statistics/CStatisticsJson.h"

using keelway::platform::Environment;
using keelway::platform::FileSystem;
using keelway::platform::PrivateFiles;
using keelway::platform::Thread;

namespace {
constexpr uint32_t kLongestIntervalMs = 24u * 3600u * 1000u;
}

uint32_t CStatisticsThread::IntervalFromEnvironment() {
    return Environment::GetMilliseconds(kIntervalVariable, 0, kLongestIntervalMs);
}

CStatisticsThread::CStatisticsThread(CStatisticsCollector cCollector, uint32_t nIntervalMs)
    : m_cCollector(std::move(cCollector)), m_nIntervalMs(nIntervalMs) {
    std::string strDirectory;
    if (FileSystem::CurrentDirectory(strDirectory)) {
        if (strDirectory.empty() || strDirectory.back() != FileSystem::kSeparator) strDirectory += FileSystem::kSeparator;
        strDirectory += kLogDirName;
        // The error log's directory: only one of this user's own, never a link to elsewhere.
        if (FileSystem::CreateDirectory(strDirectory) != FileSystem::CreateResult::Failed) {
            m_strStatisticsFile = strDirectory + FileSystem::kSeparator + kStatisticsFileName;
        }
    }
    std::string strPrometheus;
    if (Environment::Get(kPrometheusVariable, &strPrometheus) && !strPrometheus.empty()) {
        while (strPrometheus.size() > 1 && strPrometheus.back() == FileSystem::kSeparator) strPrometheus.pop_back();
        m_strPrometheusFile = strPrometheus + FileSystem::kSeparator + kPrometheusFileName;
    }
}

CStatisticsThread::~CStatisticsThread() { Stop(); }

bool CStatisticsThread::Start() {
    if (m_pThread) return true;
    m_pThread = Thread::Start(&CStatisticsThread::ThreadMain, this, Thread::kPriorityNormal);
    return m_pThread != nullptr;
}

void CStatisticsThread::Stop() {
    if (!m_pThread) return;
    m_bStopping.store(true);
    m_stop.Set();
    m_pThread->Join();
    m_pThread.reset();
}

int CStatisticsThread::ThreadMain(void* pSelf) {
    static_cast<CStatisticsThread*>(pSelf)->Run();
    return 0;
}

void CStatisticsThread::Run() {
    // Signal, then join: the stop's wake-up ends the wait at once. The flag is read before the
    // snapshot, so the last snapshot is taken after the stop, whenever it came.
    for (;;) {
        m_stop.Wait(m_nIntervalMs);
        const bool bStopping = m_bStopping.load();
        WriteSnapshot();
        if (bStopping) return;
    }
}

bool CStatisticsThread::WriteSnapshot() {
    const StatisticsSnapshot cSnapshot = m_cCollector.Take(m_nIntervalMs);
    bool bWritten = true;
    if (!m_strStatisticsFile.empty()) {
        bWritten = PrivateFiles::ReplaceFile(m_strStatisticsFile, CStatisticsJson::Format(cSnapshot)) && bWritten;
    }
    if (!m_strPrometheusFile.empty()) {
        bWritten = PrivateFiles::ReplaceFile(m_strPrometheusFile, CPrometheusText::Format(cSnapshot)) && bWritten;
    }
    return bWritten;
}
