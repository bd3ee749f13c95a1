#pragma once
// Paths and names inside platform/win32: UTF-8 in Keelway's std::string, UTF-16 at the system's
// wide calls, so any directory name works, whatever the ANSI code page holds.
#include <windows.h>

#include <string>

namespace keelway::platform::win32 {

inline std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

inline std::string Utf8(const wchar_t* wide, size_t count) {
    if (count == 0) return std::string();
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(count), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(count), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

inline std::string Utf8(const std::wstring& wide) { return Utf8(wide.data(), wide.size()); }

}  // namespace keelway::platform::win32
