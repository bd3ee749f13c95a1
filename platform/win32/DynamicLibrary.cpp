#include "platform/DynamicLibrary.h"

#include <windows.h>

#include "platform/SystemError.h"

namespace keelway::platform {

DynamicLibrary::~DynamicLibrary() { Close(); }

bool DynamicLibrary::Open(const std::string& path, std::string* error) {
    Close();
    // A library named by its path finds its own dependencies beside it first.
    const bool hasDirectory = path.find_first_of("\\/") != std::string::npos;
    // That search order wants backslashes in the path.
    std::string native = path;
    for (char& c : native) {
        if (c == '/') c = '\\';
    }
    HMODULE module = ::LoadLibraryExA(native.c_str(), nullptr, hasDirectory ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    if (module == nullptr) {
        if (error != nullptr) *error = "cannot load " + path + ": " + SystemError::Describe(::GetLastError());
        return false;
    }
    m_pHandle = reinterpret_cast<void*>(module);
    return true;
}

bool DynamicLibrary::OpenSystemLibrary(const std::string& fileName, std::string* error) {
    Close();
    // A system library's name is ASCII.
    const std::wstring wide(fileName.begin(), fileName.end());
    HMODULE module = ::LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        if (error != nullptr) *error = "cannot load " + fileName + ": " + SystemError::Describe(::GetLastError());
        return false;
    }
    m_pHandle = reinterpret_cast<void*>(module);
    return true;
}

void* DynamicLibrary::Symbol(const std::string& name, std::string* error) const {
    if (m_pHandle == nullptr) {
        if (error != nullptr) *error = "library not loaded";
        return nullptr;
    }
    FARPROC address = ::GetProcAddress(static_cast<HMODULE>(m_pHandle), name.c_str());
    if (address == nullptr && error != nullptr) {
        *error = name + ": " + SystemError::Describe(::GetLastError());
    }
    return reinterpret_cast<void*>(address);
}

void DynamicLibrary::Close() {
    if (m_pHandle != nullptr) {
        ::FreeLibrary(static_cast<HMODULE>(m_pHandle));
        m_pHandle = nullptr;
    }
}

}  // namespace keelway::platform
