#include "tools/keelway-host/CKeelwayLibrary.h"

namespace keelway::host {

template <typename Fn>
bool CKeelwayLibrary::Resolve(const char* name, Fn* target, std::string* error) {
    std::string why;
    void* address = m_cLibrary.Symbol(name, &why);
    if (address == nullptr) {
        *error = std::string("export ") + name + " not found: " + why;
        return false;
    }
    // The loader hands out data pointers; the exports are functions of the signatures above.
    *target = reinterpret_cast<Fn>(address);
    return true;
}

bool CKeelwayLibrary::Load(const std::string& path, std::string* error) {
    std::string why;
    if (!m_cLibrary.Open(path, &why)) {
        *error = "cannot load " + path + ": " + why;
        return false;
    }
    const bool resolved =
        Resolve("InitialiseKeelway", &InitialiseKeelway, error) &&
        Resolve("SynchronizeKeelwayInfo", &SynchronizeKeelwayInfo, error) &&
        Resolve("StartKeelway", &StartKeelway, error) &&
        Resolve("SetKeelwayState", &SetKeelwayState, error) &&
        Resolve("SendToKeelway", &SendToKeelway, error) &&
        Resolve("StopKeelway", &StopKeelway, error) &&
        Resolve("SetErrorLogDrainerEnableKW", &SetErrorLogDrainerEnableKW, error) &&
        Resolve("SetErrorLogDrainerFileSizeKW", &SetErrorLogDrainerFileSizeKW, error) &&
        Resolve("InitializeKeelwayErrorLoggerThread", &InitializeKeelwayErrorLoggerThread, error);
    if (!resolved) Unload();
    return resolved;
}

void CKeelwayLibrary::Unload() {
    InitialiseKeelway = nullptr;
    SynchronizeKeelwayInfo = nullptr;
    StartKeelway = nullptr;
    SetKeelwayState = nullptr;
    SendToKeelway = nullptr;
    StopKeelway = nullptr;
    SetErrorLogDrainerEnableKW = nullptr;
    SetErrorLogDrainerFileSizeKW = nullptr;
    InitializeKeelwayErrorLoggerThread = nullptr;
    m_cLibrary.Close();
}

}  // namespace keelway::host
