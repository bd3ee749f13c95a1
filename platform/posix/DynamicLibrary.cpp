#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace keelway::platform {

namespace {
std::string LoaderError(const char* fallback) {
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}
}  // namespace

DynamicLibrary::~DynamicLibrary() { Close(); }

bool DynamicLibrary::Open(const std::string& path, std::string* error) {
    Close();
    ::dlerror();
    // RTLD_LOCAL keeps the library's symbols out of the process-wide namespace; RTLD_NOW reports
    // an unresolved symbol here instead of at the first call.
    m_pHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_pHandle == nullptr) {
        if (error != nullptr) *error = LoaderError("cannot load library");
        return false;
    }
    return true;
}

bool DynamicLibrary::OpenSystemLibrary(const std::string& fileName, std::string* error) {
    return Open(fileName, error);  // a bare file name: the loader's configured directories only
}

void* DynamicLibrary::Symbol(const std::string& name, std::string* error) const {
    if (m_pHandle == nullptr) {
        if (error != nullptr) *error = "library not loaded";
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(m_pHandle, name.c_str());
    if (address == nullptr && error != nullptr) *error = LoaderError("symbol not found");
    return address;
}

void DynamicLibrary::Close() {
    if (m_pHandle != nullptr) {
        ::dlclose(m_pHandle);
        m_pHandle = nullptr;
    }
}

}  // namespace keelway::platform
