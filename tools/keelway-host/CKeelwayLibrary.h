#pragma once
#include <string>

#include "keelway/keelway.h"
#include "platform/DynamicLibrary.h"

namespace keelway::host {

// libkeelway.so loaded at run time with its nine exports resolved by name, as a host loads it.
class CKeelwayLibrary {
public:
    using InitialiseFn = int16_t (*)(const ChannelInitialisationParameters*, uint32_t);
    using SynchronizeFn = int16_t (*)(const SyncKeelwayMsg*, uint32_t);
    using StartFn = int16_t (*)(const StartupParameter*, uint32_t);
    using SetStateFn = int16_t (*)(const KeelwayStateMsg*, uint32_t);
    using SendFn = int16_t (*)(const SendToKeelwayMsg*, uint32_t);
    using StopFn = int16_t (*)(const StopParameters*, uint32_t);
    using ValueFn = int16_t (*)(uint32_t);
    using VoidFn = int16_t (*)();

    // Loads the library and resolves every export; false with *error naming what is missing.
    bool Load(const std::string& path, std::string* error);
    void Unload();

    // Valid after a successful Load, until Unload. May be called from any thread, as the
    // library allows.
    InitialiseFn InitialiseKeelway = nullptr;
    SynchronizeFn SynchronizeKeelwayInfo = nullptr;
    StartFn StartKeelway = nullptr;
    SetStateFn SetKeelwayState = nullptr;
    SendFn SendToKeelway = nullptr;
    StopFn StopKeelway = nullptr;
    ValueFn SetErrorLogDrainerEnableKW = nullptr;
    ValueFn SetErrorLogDrainerFileSizeKW = nullptr;
    VoidFn InitializeKeelwayErrorLoggerThread = nullptr;

private:
    template <typename Fn>
    bool Resolve(const char* name, Fn* target, std::string* error);

    keelway::platform::DynamicLibrary m_cLibrary;
};

}  // namespace keelway::host
