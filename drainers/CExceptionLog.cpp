#include "drainers/CExceptionLog.h"

#include <cstdio>

#include "platform/Clock.h"
#include "platform/FileSystem.h"

using keelway::platform::Clock;
using keelway::platform::FileSystem;
using keelway::platform::LocalTime;

std::string CExceptionLog::TimeText() {
    LocalTime now = Clock::Now();
    char szTime[64] = {};
    std::snprintf(szTime, sizeof(szTime), "%0*ld : %0*ld : %0*ld %s ", 2,
                  static_cast<long>(now.hour), 2, static_cast<long>(now.minute), 2,
                  static_cast<long>(now.second), "|");
    return szTime;
}

std::string CExceptionLog::FilePath() {
    std::string strDirectory;
    if (!FileSystem::CurrentDirectory(strDirectory)) return std::string();
    LocalTime now = Clock::Now();
    char szName[32] = {};
    std::snprintf(szName, sizeof(szName), "%04d%02d%02dException.txt", now.year, now.month,
                  now.day);
    return strDirectory + FileSystem::kSeparator + szName;
}

void CExceptionLog::AppendLine(const std::string& strLine) {
    std::string strPath = FilePath();
    if (strPath.empty()) return;
    (void)FileSystem::AppendToFile(strPath, strLine);
}
