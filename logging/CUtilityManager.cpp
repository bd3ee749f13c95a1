#include "logging/CUtilityManager.h"

#include <cstring>
#include <new>
#include <string>

#include "logging/CErrorLogger.h"
#include "logging/ErrorDisplayInfo.h"
#include "logging/ErrorLogItem.h"
#include "logging/IErrorRenderer.h"
#include "platform/FileSystem.h"
#include "platform/ScopedLock.h"
#include "platform/StandardStreams.h"

using keelway::platform::FileSystem;
using keelway::platform::ScopedLock;
using keelway::platform::StandardStreams;
using keelway::platform::Thread;

CUtilityManager* g_pcUtilityManager = nullptr;

namespace {

constexpr const char* kClassName = "CUtilityManager";
constexpr const char* kLogDirName = "ZAZLogs";
constexpr int32_t kErrorLogSettingFailed = -9947;
constexpr int32_t kHighSeverity = -498;

// Writes the lines of items that PopAll took (values), in order, then recycles them and marks
// them done. When writing throws, the item in hand is lost, as a line that cannot be written is,
// the items after it go back to the front of the queue and the exception goes on.
// items: scratch space that keeps its room from drain to drain.
void WritePopped(CErrorLogger& logger, CThreadSafeQueue& queue, const std::vector<void*>& values,
                 std::vector<ErrorLogItem*>& items) {
    size_t taken = 0;
    try {
        items.clear();
        for (void* value : values) items.push_back(static_cast<ErrorLogItem*>(value));
        logger.WriteErrorItems(items.data(), items.size(), &taken);
    } catch (...) {
        if (taken == 0) taken = 1;
        for (size_t i = 0; i < taken; ++i) delete static_cast<ErrorLogItem*>(values[i]);
        queue.MarkDone(taken);
        queue.PushFront(values.data() + taken, values.size() - taken);
        throw;
    }
    logger.RecycleItems(items.data(), items.size());
    queue.MarkDone(items.size());
}

}  // namespace

CUtilityManager::CUtilityManager()
    : m_pErrorLogger(new (std::nothrow) CErrorLogger(this)) {}

CUtilityManager::~CUtilityManager() {
    // Signal, then join: no thread may still be inside a write or a pop when the logger and
    // the queue go.
    m_qErrorLog.SignalStop();
    std::vector<std::unique_ptr<Thread>> threads;
    ThreadExitObserver observer = nullptr;
    void* context = nullptr;
    {
        ScopedLock lock(m_csThreads);
        threads.swap(m_vecErrorLogThreads);
        observer = m_pThreadExitObserver;
        context = m_pThreadExitContext;
    }
    for (auto& thread : threads) {
        uint32_t id = thread->Id();
        int exitCode = thread->Join();
        if (observer != nullptr) observer(context, id, exitCode);
    }
    threads.clear();

    // Every failure report still queued reaches the file before it closes.
    std::vector<void*> values;
    std::vector<ErrorLogItem*> items;
    for (;;) {
        values.clear();
        try {
            if (m_qErrorLog.PopAll(values) == 0) break;
        } catch (...) {
            // No room for a drain: one at a time.
            void* value = m_qErrorLog.Pop();
            if (value == nullptr) break;
            if (!m_pErrorLogger) {
                delete static_cast<ErrorLogItem*>(value);
                m_qErrorLog.MarkDone();
                continue;
            }
            values.reserve(1);
            values.push_back(value);
        }
        if (!m_pErrorLogger) {
            for (void* value : values) delete static_cast<ErrorLogItem*>(value);
            m_qErrorLog.MarkDone(values.size());
            continue;
        }
        try {
            WritePopped(*m_pErrorLogger, m_qErrorLog, values, items);
        } catch (...) {
            // A line that cannot be written is lost, as on the error-log thread; the rest were
            // queued again.
        }
    }
    m_pErrorLogger.reset();
}

StatusInfo CUtilityManager::PrepareErrorLog() {
    if (!m_pErrorLogger) return StatusInfo::Failure();
    StatusInfo created = CreateDataLogDir();
    if (created.nStatus != 0) return created;
    return m_pErrorLogger->OpenDefaultLogFile();
}

StatusInfo CUtilityManager::CreateDataLogDir() {
    std::memset(m_szDataLogDirPath, 0, sizeof(m_szDataLogDirPath));
    std::string directory;
    if (!FileSystem::CurrentDirectory(directory)) return StatusInfo::Failure(0);
    if (directory.empty() || directory.back() != FileSystem::kSeparator) {
        directory += FileSystem::kSeparator;
    }
    directory += kLogDirName;
    std::string withSeparator = directory + FileSystem::kSeparator;
    // A directory that does not fit the field leaves no log directory: lines are then lost
    // rather than written to some other place.
    if (withSeparator.size() > sizeof(m_szDataLogDirPath) - 1) return StatusInfo::Failure(0);
    std::memcpy(m_szDataLogDirPath, withSeparator.data(), withSeparator.size());

    uint32_t errorNumber = 0;
    std::string reason;
    if (FileSystem::CreateDirectory(directory, &errorNumber, &reason) == FileSystem::CreateResult::Failed) {
        // A link or a directory that others could read or change: no line may go there. The
        // log cannot say so, so standard error does, once.
        std::memset(m_szDataLogDirPath, 0, sizeof(m_szDataLogDirPath));
        StandardStreams::WriteErr("Keelway: log directory " + directory + " refused: " + reason + "\n");
        return StatusInfo::Failure(errorNumber);
    }
    return StatusInfo::Success();
}

int16_t CUtilityManager::SetStartupTime(const uint32_t* pStartupTime) {
    if (!m_pErrorLogger) return -1;
    ErrorInfo record(kClassName, "SetStartupTime");
    if (pStartupTime == nullptr || m_pErrorLogger->SetLogStartupTime(*pStartupTime) == -1) {
        record.Prepare(kErrorLogSettingFailed, kHighSeverity, "Startup time");
        StatusInfo out;
        LogErrorInfo(out, record);
        return -1;
    }
    return 0;
}

int16_t CUtilityManager::SetErrorLogFileName(const char* szLogFileName) {
    if (!m_pErrorLogger) return -1;
    ErrorInfo record(kClassName, "SetErrorLogFileName");
    if (m_pErrorLogger->SetLogFileName(szLogFileName) == -1) {
        record.Prepare(kErrorLogSettingFailed, kHighSeverity, "Log file name");
        StatusInfo out;
        LogErrorInfo(out, record);
        return -1;
    }
    return 0;
}

int16_t CUtilityManager::SetErrorLogEnable(uint32_t value) {
    if (!m_pErrorLogger) return -1;
    m_pErrorLogger->SetLogEnable(value);
    return 0;
}

int16_t CUtilityManager::SetErrorLogFileSize(uint32_t value) {
    if (!m_pErrorLogger) return -1;
    m_pErrorLogger->SetMaxFileSizeMB(value);
    return 0;
}

StatusInfo CUtilityManager::LogErrorInfo(StatusInfo& out, const ErrorInfo& record) {
    if (record.nDisplayFlag == 1) (void)DisplayInUI(record);
    if (!m_pErrorLogger) {
        out = StatusInfo::Failure();
        return out;
    }
    out = m_pErrorLogger->QueueErrorInfo(record);
    return out;
}

StatusInfo CUtilityManager::LogThreadInfo(StatusInfo& out, const ThreadInfo& record) {
    if (!m_pErrorLogger) {
        out = StatusInfo::Failure();
        return out;
    }
    out = m_pErrorLogger->WriteThreadInfo(record);
    return out;
}

int16_t CUtilityManager::GetDataLogDirPath(char* buffer) {
    if (buffer == nullptr) return -1;
    // Looked at again before every file is opened in it: swapped for a link since, it is refused.
    if (m_szDataLogDirPath[0] != '\0' && !FileSystem::IsOwnDirectory(m_szDataLogDirPath)) return -1;
    size_t length = strnlen(m_szDataLogDirPath, sizeof(m_szDataLogDirPath) - 1);
    std::memcpy(buffer, m_szDataLogDirPath, length);
    buffer[length] = '\0';
    return 0;
}

CErrorLogger* CUtilityManager::GetErrorLogger() { return m_pErrorLogger.get(); }

bool CUtilityManager::StartErrorLoggerThread() {
    ScopedLock lock(m_csThreads);
    m_vecErrorLogThreads.reserve(m_vecErrorLogThreads.size() + 1);
    std::unique_ptr<Thread> thread =
        Thread::Start(&CUtilityManager::ErrorLogThreadProc, this, Thread::kPriorityNormal);
    if (!thread) return false;
    m_vecErrorLogThreads.push_back(std::move(thread));
    return true;
}

int CUtilityManager::ErrorLogThreadProc(void* parameter) {
    auto* manager = static_cast<CUtilityManager*>(parameter);
    if (manager == nullptr) return -1;
    // Waking this thread must not preempt the failing caller that woke it; its priority stays.
    Thread::YieldToWakers();
    try {
        CErrorLogger* logger = manager->GetErrorLogger();
        CThreadSafeQueue& queue = manager->GetErrorQueue();
        std::vector<void*> values;
        std::vector<ErrorLogItem*> items;
        for (;;) {
            if (queue.WaitForItem() == -1) return 0;
            if (logger == nullptr) continue;
            // One wake-up drains everything present, a whole queue at a time.
            for (;;) {
                values.clear();
                if (queue.PopAll(values) == 0) break;
                WritePopped(*logger, queue, values, items);  // a lost line stays lost
            }
        }
    } catch (...) {
        return -1;
    }
}

int16_t CUtilityManager::DisplayInUI(const ErrorInfo& record) {
    ErrorDisplayInfo info;
    info.nSeverity = static_cast<int16_t>(static_cast<uint16_t>(record.nSeverity & 0xFFFF));
    info.nValue = 1;
    size_t length = strnlen(record.szMessage, sizeof(info.szMessage) - 1);
    std::memcpy(info.szMessage, record.szMessage, length);

    IErrorRenderer* renderer = m_pErrorRenderer.load(std::memory_order_acquire);
    if (renderer == nullptr) renderer = &m_cDefaultRenderer;
    int16_t result =
        renderer->RenderErrorInformation(&info, static_cast<int32_t>(sizeof(ErrorDisplayInfo)));
    return result == -1 ? -1 : 0;
}

void CUtilityManager::SetErrorRenderer(IErrorRenderer* renderer) {
    m_pErrorRenderer.store(renderer, std::memory_order_release);
}

bool CUtilityManager::WaitForErrorLogIdle(uint32_t timeoutMs) {
    return m_qErrorLog.WaitUntilIdle(timeoutMs);
}

void CUtilityManager::SetThreadExitObserver(ThreadExitObserver observer, void* context) {
    ScopedLock lock(m_csThreads);
    m_pThreadExitObserver = observer;
    m_pThreadExitContext = context;
}

void CUtilityManager::Report(ErrorInfo& record, int32_t errorCode, int32_t severity,
                             const char* message, uint32_t status) {
    record.Prepare(errorCode, severity, message, status);
    CUtilityManager* manager = g_pcUtilityManager;
    if (manager == nullptr) return;
    // LogErrorInfo's steps; the status record that nobody reads is left out.
    if (record.nDisplayFlag == 1) (void)manager->DisplayInUI(record);
    if (manager->m_pErrorLogger) (void)manager->m_pErrorLogger->QueueErrorLine(record);
}
