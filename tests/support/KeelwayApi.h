#pragma once
// The nine exports of libkeelway.so as a host finds them, loaded at run time.
#include <string>
#include <type_traits>

#include "keelway/keelway.h"
#include "platform/DynamicLibrary.h"

namespace keelway_test {

struct KeelwayApi {
    decltype(&::InitialiseKeelway) InitialiseKeelway = nullptr;
    decltype(&::SynchronizeKeelwayInfo) SynchronizeKeelwayInfo = nullptr;
    decltype(&::StartKeelway) StartKeelway = nullptr;
    decltype(&::SetKeelwayState) SetKeelwayState = nullptr;
    decltype(&::SendToKeelway) SendToKeelway = nullptr;
    decltype(&::StopKeelway) StopKeelway = nullptr;
    decltype(&::SetErrorLogDrainerEnableKW) SetErrorLogDrainerEnableKW = nullptr;
    decltype(&::SetErrorLogDrainerFileSizeKW) SetErrorLogDrainerFileSizeKW = nullptr;
    decltype(&::InitializeKeelwayErrorLoggerThread) InitializeKeelwayErrorLoggerThread = nullptr;
};

// Loads the library and finds every export; false with *error when any is missing.
inline bool LoadApi(keelway::platform::DynamicLibrary& library, const std::string& path,
                    KeelwayApi& api, std::string* error) {
    if (!library.Open(path, error)) return false;
    bool ok = true;
    auto find = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.Symbol(name, error));
        ok = ok && function != nullptr;
    };
    find(api.InitialiseKeelway, "InitialiseKeelway");
    find(api.SynchronizeKeelwayInfo, "SynchronizeKeelwayInfo");
    find(api.StartKeelway, "StartKeelway");
    find(api.SetKeelwayState, "SetKeelwayState");
    find(api.SendToKeelway, "SendToKeelway");
    find(api.StopKeelway, "StopKeelway");
    find(api.SetErrorLogDrainerEnableKW, "SetErrorLogDrainerEnableKW");
    find(api.SetErrorLogDrainerFileSizeKW, "SetErrorLogDrainerFileSizeKW");
    find(api.InitializeKeelwayErrorLoggerThread, "InitializeKeelwayErrorLoggerThread");
    return ok;
}

}  // namespace keelway_test
