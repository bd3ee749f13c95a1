#include "logging/CErrorLogger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "logging/CUtilityManager.h"
#include "logging/ErrorLogItem.h"
#include "platform/CacheHints.h"
#include "platform/Console.h"
#include "platform/HostText.h"
#include "platform/ScopedLock.h"
#include "platform/SystemError.h"

using keelway::platform::Clock;
using keelway::platform::LocalTime;
using keelway::platform::ScopedLock;

namespace {

constexpr uint64_t kBytesPerMB = 1048576u;
constexpr size_t kStampCharacters = 13;  // YYYYMMDD_hhmm
constexpr size_t kDirPathBytes = 261;

// The configured name becomes part of a path: nothing in it may lead elsewhere.
bool IsSafeFileName(const char* name, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
        if (c == '.' && i + 1 < length && name[i + 1] == '.') return false;
    }
    return true;
}

}  // namespace

CErrorLogger::CErrorLogger(CUtilityManager* pOwner) : m_pOwner(pOwner) {}

CErrorLogger::~CErrorLogger() {
    CloseLogFile();
    while (m_pSpare != nullptr) {
        ErrorLogItem* next = m_pSpare->pNextSpare;
        delete m_pSpare;
        m_pSpare = next;
    }
}

const char* CErrorLogger::SeverityText(int32_t severity) {
    switch (severity) {
        case -499: return "Very High Severity";
        case -498: return "High Severity";
        case -497: return "Normal Severity";
        case -496: return "Low Severity";
        case -495: return "Informational.";
        default: return "Undefined Severity";
    }
}

const char* CErrorLogger::ErrorText(int32_t errorCode) {
    return errorCode == -10000 ? "Error code pending." : "Error occured.";
}

const char* CErrorLogger::ThreadStateText(uint32_t state) {
    switch (state) {
        case 0: return "Invalid thread state.";
        case 1: return "Thread created.";
        case 2: return "Thread's message queue created.";
        case 3: return "Thread about to exit.";
        case 4: return "Thread terminated.";
        case 5: return "Thread terminated due to error in threads queue.";
        default: return "Invalid case.";
    }
}

void CErrorLogger::MakeLogFileName(const LocalTime& time, const char* tail) {
    char name[kLogFileNameBytes];
    int written = std::snprintf(name, sizeof(name), "%04d%02d%02d_%02d%02d%s", time.year % 10000,
                                time.month % 100, time.day % 100, time.hour % 100,
                                time.minute % 100, tail);
    if (written < 0) name[0] = '\0';
    std::memcpy(m_szLogFileName, name, sizeof(m_szLogFileName));
}

bool CErrorLogger::SizeLimitPassed() const {
    uint64_t limit = static_cast<uint64_t>(GetMaxFileSizeMB()) * kBytesPerMB;
    return m_nBytesWritten >= 0 && limit < static_cast<uint64_t>(m_nBytesWritten);
}

std::string CErrorLogger::GetLogFileName() {
    ScopedLock lock(m_csLogger);
    return std::string(m_szLogFileName);
}

StatusInfo CErrorLogger::OpenDefaultLogFile() {
    ScopedLock lock(m_csLogger);
    MakeLogFileName(Clock::Now(), kDefaultTail);
    if (m_szLogFileName[0] == '\0') return StatusInfo::Failure();
    return OpenLogFile();
}

int16_t CErrorLogger::SetLogFileName(const char* szConfiguredName) {
    if (szConfiguredName == nullptr) return -1;
    char configured[kConfiguredNameCharacters + 1] = {};
    size_t length = strnlen(szConfiguredName, kConfiguredNameCharacters);
    std::memcpy(configured, szConfiguredName, length);
    if (!IsSafeFileName(configured, length)) return -1;

    ScopedLock lock(m_csLogger);
    int64_t startup = m_nStartupTime < 0 ? 0 : m_nStartupTime;
    MakeLogFileName(Clock::ToLocal(startup), configured);
    if (m_fileErrorLog.IsOpen()) m_fileErrorLog.Close();

    std::string line = "error log fle name is ";
    line += m_szLogFileName;
    line += "\r\n";
    keelway::platform::Console::WriteStdout(line);

    return OpenLogFile().nStatus == 0 ? 0 : -1;
}

int16_t CErrorLogger::SetLogStartupTime(uint32_t nStartupTime) {
    ScopedLock lock(m_csLogger);
    m_nStartupTime = static_cast<int32_t>(nStartupTime);  // read as signed, as the host sends it
    return 0;
}

namespace {

// Copies at most size - 1 characters and a terminating zero.
void CopyBounded(char* out, size_t size, const char* text) {
    const size_t length = strnlen(text, size - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
}

}  // namespace

ErrorLogItem* CErrorLogger::TakeSpareItem() {
    {
        ScopedLock lock(m_csSpare);
        ErrorLogItem* item = m_pSpare;
        if (item != nullptr) {
            m_pSpare = item->pNextSpare;
            --m_nSpare;
            // The next line most likely takes the next spare: its lines, last written on the
            // error-log thread, start coming while this one is filled.
            if (m_pSpare != nullptr) keelway::platform::PrefetchForWrite(m_pSpare, sizeof(ErrorLogItem));
            return item;
        }
    }
    return new (std::nothrow) ErrorLogItem;
}

void CErrorLogger::RecycleItem(ErrorLogItem* item) { RecycleItems(&item, 1); }

void CErrorLogger::RecycleItems(ErrorLogItem* const* items, size_t count) {
    // Linked outside the lock, so that a drain of any length holds it for a splice.
    ErrorLogItem* first = nullptr;
    ErrorLogItem* last = nullptr;
    size_t linked = 0;
    for (size_t i = 0; i < count; ++i) {
        ErrorLogItem* item = items[i];
        if (item == nullptr) continue;
        item->pNextSpare = first;
        if (first == nullptr) last = item;
        first = item;
        ++linked;
    }
    if (linked == 0) return;
    constexpr size_t kTrimmedAtOnce = 64;  // keeps the lock's hold short
    ErrorLogItem* excess = nullptr;
    {
        ScopedLock lock(m_csSpare);
        if (count >= m_nLongestDrain) {
            m_nLongestDrain = count;
            m_nDrainsSinceLongest = 0;
        } else if (++m_nDrainsSinceLongest > kDrainsKept) {
            m_nLongestDrain = std::max(count, m_nLongestDrain / 2);
            m_nDrainsSinceLongest = 0;
        }
        const size_t limit = std::min(std::max(m_nLongestDrain, kMaxSpareItems), kMaxSpareItemsInBurst);
        last->pNextSpare = m_pSpare;
        m_pSpare = first;
        m_nSpare += linked;
        // From the front: the items just linked, still warm.
        for (size_t trimmed = 0; m_nSpare > limit && trimmed < kTrimmedAtOnce; ++trimmed) {
            ErrorLogItem* item = m_pSpare;
            m_pSpare = item->pNextSpare;
            --m_nSpare;
            item->pNextSpare = excess;
            excess = item;
        }
    }
    while (excess != nullptr) {
        ErrorLogItem* next = excess->pNextSpare;
        delete excess;
        excess = next;
    }
}

StatusInfo CErrorLogger::QueueErrorInfo(const ErrorInfo& record) {
    return QueueErrorLine(record) ? StatusInfo::Success() : StatusInfo::Failure();
}

bool CErrorLogger::QueueErrorLine(const ErrorInfo& record) {
    // Every field is written below, so a spare needs no clearing.
    ErrorLogItem* item = TakeSpareItem();
    if (item == nullptr) return false;
    const LocalTime now = Clock::NowToTheSecond();
    item->nHour = now.hour;
    item->nMinute = now.minute;
    item->nSecond = now.second;
    item->dwStatus = record.dwStatus;
    item->nErrorCode = record.nErrorCode;
    item->nSeverity = record.nSeverity;
    CopyBounded(item->szClassName, sizeof(item->szClassName), record.szClassName);
    CopyBounded(item->szFunctionName, sizeof(item->szFunctionName), record.szFunctionName);
    CopyBounded(item->szMessage, sizeof(item->szMessage), record.szMessage);
    item->nLength = ErrorLogItem::kLineBytes;

    if (m_pOwner == nullptr) {
        RecycleItem(item);
        return true;
    }
    m_pOwner->GetErrorQueue().Push(item);
    return true;
}

namespace {

// Builds a line of at most CErrorLogger::kLineBytes - 1 characters, as snprintf into a buffer of
// kLineBytes would, without parsing a format: the error-log thread formats every line.
class LineBuilder {
public:
    explicit LineBuilder(char* out) : m_szOut(out) {}

    void Append(const char* text, size_t length) {
        const size_t room = kMax - m_nUsed;
        if (length > room) length = room;
        std::memcpy(m_szOut + m_nUsed, text, length);
        m_nUsed += length;
    }
    // "%.<max>s"
    void AppendText(const char* text, size_t max) { Append(text, strnlen(text, max)); }
    // "%02d"
    void AppendTwoDigits(int value) {
        if (value >= 0 && value <= 99) {
            const char digits[2] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
            Append(digits, 2);
            return;
        }
        char text[16];
        const int written = std::snprintf(text, sizeof(text), "%02d", value);
        if (written > 0) Append(text, static_cast<size_t>(written));
    }
    size_t Finish() {
        m_szOut[m_nUsed] = '\0';
        return m_nUsed;
    }

private:
    static constexpr size_t kMax = CErrorLogger::kLineBytes - 1;
    char* const m_szOut;
    size_t m_nUsed = 0;
};

constexpr char kBar[] = " | ";
constexpr char kColon[] = " : ";

}  // namespace

size_t CErrorLogger::FormatErrorLine(const ErrorLogItem& item, char* szLine) {
    // "%02d : %02d : %02d | %s | %s | %.48s | %.48s | %s | %.1024s", the status as "%u" cut to
    // 8 digits and empty for 0.
    LineBuilder line(szLine);
    line.AppendTwoDigits(item.nHour);
    line.Append(kColon, 3);
    line.AppendTwoDigits(item.nMinute);
    line.Append(kColon, 3);
    line.AppendTwoDigits(item.nSecond);
    line.Append(kBar, 3);
    line.AppendText(ErrorText(item.nErrorCode), kLineBytes);
    line.Append(kBar, 3);
    if (item.dwStatus != 0) {
        char digits[10];
        size_t count = 0;
        for (uint32_t value = item.dwStatus; value != 0; value /= 10) digits[count++] = static_cast<char>('0' + value % 10);
        char status[8];
        const size_t kept = count < sizeof(status) ? count : sizeof(status);
        for (size_t i = 0; i < kept; ++i) status[i] = digits[count - 1 - i];
        line.Append(status, kept);
    }
    line.Append(kBar, 3);
    line.AppendText(item.szClassName, 48);
    line.Append(kBar, 3);
    line.AppendText(item.szFunctionName, 48);
    line.Append(kBar, 3);
    line.AppendText(SeverityText(item.nSeverity), kLineBytes);
    line.Append(kBar, 3);
    line.AppendText(item.szMessage, 1024);
    return line.Finish();
}

StatusInfo CErrorLogger::WriteErrorItem(const ErrorLogItem& item) {
    char line[kLineBytes] = {};
    FormatErrorLine(item, line);
    return WriteLogLine(line, item.nLength);
}

StatusInfo CErrorLogger::WriteThreadInfo(const ThreadInfo& record) {
    LocalTime time = Clock::ToLocal(static_cast<int64_t>(record.dwTime));
    char id[7] = {};  // at most 6 digits; longer identifiers are cut
    int written = std::snprintf(id, sizeof(id), "%u", record.dwThreadID);
    if (written < 0) id[0] = '\0';
    char line[kLineBytes] = {};
    written = std::snprintf(line, sizeof(line), "%02d : %02d : %02d | %s | %.32s | %s |",
                            time.hour, time.minute, time.second, id, record.szName,
                            ThreadStateText(record.dwState));
    if (written < 0) line[0] = '\0';
    return WriteLogLine(line, kLineBytes);
}

StatusInfo CErrorLogger::WriteLogLine(const char* szText, uint32_t nLength) {
    ScopedLock lock(m_csLogger);
    if (szText == nullptr) return StatusInfo::Failure();
    if (!m_fileErrorLog.IsOpen()) {
        StatusInfo opened = OpenLogFile();
        if (opened.nStatus != 0) return opened;
    }
    return AppendLogLine(szText, nLength);
}

StatusInfo CErrorLogger::AppendLogLine(const char* szText, uint32_t nLength) {
    ScopedLock lock(m_csLogger);
    if (szText == nullptr) return StatusInfo::Failure();
    m_nBytesWritten += nLength;
    if (SizeLimitPassed()) {
        StatusInfo opened = OpenLogFile();
        if (opened.nStatus != 0) return opened;
    }
    if (GetLogEnable() != 1) return StatusInfo::Success();

    // The line and its end in one write, so that no other writer of the file can come between.
    char buffer[kLineBytes + 2];
    size_t length = strnlen(szText, nLength < kLineBytes ? nLength : kLineBytes - 1);
    std::memcpy(buffer, szText, length);
    buffer[length] = '\r';
    buffer[length + 1] = '\n';
    return WriteToFile(buffer, length + 2);
}

StatusInfo CErrorLogger::WriteToFile(const char* bytes, size_t length) {
    if (!m_fileErrorLog.Write(bytes, length) || !m_fileErrorLog.Flush()) {
        uint32_t error = keelway::platform::SystemError::LastErrorNumber();
        m_fileErrorLog.Close();
        return StatusInfo::Failure(error);
    }
    return StatusInfo::Success();
}

void CErrorLogger::WriteErrorItems(ErrorLogItem* const* items, size_t count, size_t* pnTaken) {
    *pnTaken = 0;
    size_t next = 0;
    while (next < count) {
        // Held per batch only, so a thread line waits for one write at most.
        ScopedLock lock(m_csLogger);
        if (!m_pBatch) m_pBatch.reset(new Batch);
        Batch& batch = *m_pBatch;
        // Room for one more line of kLineBytes - 1 characters, its zero and its end.
        while (next < count && batch.nLines < kBatchLines && kBatchBytes - batch.nUsed > kLineBytes) {
            const ErrorLogItem& item = *items[next];
            *pnTaken = ++next;
            // WriteLogLine's steps. The file is closed only with nothing gathered: every close
            // in here follows a write of the batch, and the batch is empty whenever the lock is
            // free.
            if (!m_fileErrorLog.IsOpen() && OpenLogFile().nStatus != 0) continue;
            m_nBytesWritten += item.nLength;
            if (SizeLimitPassed()) {
                WriteBatch(batch);  // what was gathered belongs to the file it was counted for
                if (OpenLogFile().nStatus != 0) continue;
            }
            if (GetLogEnable() != 1) continue;
            char* line = batch.text + batch.nUsed;
            const size_t formatted = FormatErrorLine(item, line);
            // As AppendLogLine cuts a line: to its count, at most kLineBytes - 1.
            const size_t length = item.nLength < formatted ? item.nLength : formatted;
            line[length] = '\r';
            line[length + 1] = '\n';
            batch.nUsed += length + 2;
            batch.lineEnd[batch.nLines] = static_cast<uint32_t>(batch.nUsed);
            batch.lineCounted[batch.nLines] = item.nLength;
            ++batch.nLines;
        }
        WriteBatch(batch);
    }
}

void CErrorLogger::WriteBatch(Batch& batch) {
    if (batch.nLines == 0) return;
    size_t written = 0;
    if (!m_fileErrorLog.Write(batch.text, batch.nUsed, &written) || !m_fileErrorLog.Flush()) {
        m_fileErrorLog.Close();
        size_t failed = 0;
        while (failed < batch.nLines && batch.lineEnd[failed] <= written) ++failed;
        for (size_t i = failed + 1; i < batch.nLines; ++i) {
            if (!m_fileErrorLog.IsOpen() && OpenLogFile().nStatus != 0) {
                m_nBytesWritten -= batch.lineCounted[i];  // a line that found no file counts nothing
                continue;
            }
            const uint32_t begin = batch.lineEnd[i - 1];
            (void)WriteToFile(batch.text + begin, batch.lineEnd[i] - begin);
        }
    }
    batch.nLines = 0;
    batch.nUsed = 0;
}

StatusInfo CErrorLogger::OpenLogFile() {
    ScopedLock lock(m_csLogger);
    if (m_pOwner == nullptr) return StatusInfo::Failure();
    char directory[kDirPathBytes] = {};
    if (m_pOwner->GetDataLogDirPath(directory) != 0) return StatusInfo::Failure();
    // Without a prepared directory there is no place for the file.
    if (directory[0] == '\0') return StatusInfo::Failure();

    if (SizeLimitPassed()) {
        m_nBytesWritten = 0;
        char tail[kLogFileNameBytes] = {};
        if (strnlen(m_szLogFileName, sizeof(m_szLogFileName)) > kStampCharacters) {
            std::strncpy(tail, m_szLogFileName + kStampCharacters, sizeof(tail) - 1);
        }
        MakeLogFileName(Clock::Now(), tail);
        if (m_fileErrorLog.IsOpen()) m_fileErrorLog.Close();
    }

    std::string path(directory);
    // The name keeps the host's bytes; only the file call sees them as the platform spells names.
    path += keelway::platform::HostText::NarrowToFileName(m_szLogFileName);
    if (!m_fileErrorLog.Open(path)) {
        return StatusInfo::Failure(keelway::platform::SystemError::LastErrorNumber());
    }
    return StatusInfo::Success();
}

void CErrorLogger::CloseLogFile() {
    ScopedLock lock(m_csLogger);
    if (m_fileErrorLog.IsOpen()) m_fileErrorLog.Close();
}
