// The nine functions that the host calls. They take no lock: lifecycle calls come from one host
// thread in order, sends and state changes may come from several at once.
#include "keelway/keelway.h"

#include "api/CConsumerInterface.h"
#include "api/LibraryLifetime.h"
#include "logging/CUtilityManager.h"

namespace {

constexpr const char* kDllMain = "Dll Main";
constexpr const char* kConsumerNull = "Consumer Interface null.";

// Steps 2 to 5 shared by the record-carrying exports: the null record, the missing consumer
// interface, and the consumer operation's failure, each logged as one record.
template <typename Record, typename Operation>
int16_t CallConsumer(const char* szClass, const char* szFunction, const Record* pRecord,
                     uint32_t nSize, const char* szNullRecord, const char* szNoConsumer,
                     const char* szFailed, Operation operation) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(szClass, szFunction);

    if (pRecord == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, szNullRecord);
        return -1;
    }
    if (g_pcConsumerInterface == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, szNoConsumer);
        return -1;
    }
    const int16_t nResult = (g_pcConsumerInterface->*operation)(pRecord, nSize);
    if (nResult == -1) {
        CUtilityManager::Report(rec, -10000, -499, szFailed);
        return -1;
    }
    return nResult;
}

}  // namespace

extern "C" {

KEELWAY_EXPORT int16_t InitialiseKeelway(const ChannelInitialisationParameters* pRecord,
                                         uint32_t nSize) {
    return CallConsumer(kDllMain, "InitialiseKeelway", pRecord, nSize,
                        "ChannelInitialisationParameters null.", kConsumerNull,
                        "InitialiseKeelway Failed.", &CConsumerInterface::InitialiseKeelway);
}

KEELWAY_EXPORT int16_t SynchronizeKeelwayInfo(const SyncKeelwayMsg* pRecord, uint32_t nSize) {
    return CallConsumer(kDllMain, "SynchronizeKeelwayInfo", pRecord, nSize,
                        "Channel info parameter is null.", kConsumerNull,
                        "SynchroniseKeelwayInfo failed.",
                        &CConsumerInterface::SynchroniseKeelwayInfo);
}

KEELWAY_EXPORT int16_t StartKeelway(const StartupParameter* pRecord, uint32_t nSize) {
    return CallConsumer(kDllMain, "StartKeelway", pRecord, nSize, "StartupParameter null.",
                        kConsumerNull, "StartKeelway Failed.", &CConsumerInterface::StartKeelway);
}

KEELWAY_EXPORT int16_t SetKeelwayState(const KeelwayStateMsg* pRecord, uint32_t nSize) {
    return CallConsumer("KEELWAY_API", "SetKeelwayState", pRecord, nSize,
                        "KeelwayStateMsg null.", "ConsumerInterface null.",
                        "SetKeelwayState failed.", &CConsumerInterface::SetKeelwayState);
}

KEELWAY_EXPORT int16_t SendToKeelway(const SendToKeelwayMsg* pRecord, uint32_t nSize) {
    return CallConsumer(kDllMain, "SendToKeelway", pRecord, nSize, "Message is null.",
                        kConsumerNull, "SendToKeelway failed.",
                        &CConsumerInterface::SendToKeelway);
}

KEELWAY_EXPORT int16_t StopKeelway(const StopParameters* pRecord, uint32_t nSize) {
    const int16_t nResult = CallConsumer(kDllMain, "StopKeelway", pRecord, nSize,
                                         "StopParameters null.", kConsumerNull,
                                         "StopKeelway failed.", &CConsumerInterface::StopKeelway);
    // A successful stop tears the library down: every later call returns -1 silently.
    if (nResult == 0) KeelwayDetach();
    return nResult;
}

KEELWAY_EXPORT int16_t SetErrorLogDrainerEnableKW(uint32_t nValue) {
    if (g_pcUtilityManager == nullptr) return -1;
    g_pcUtilityManager->SetErrorLogEnable(nValue);
    return 0;
}

KEELWAY_EXPORT int16_t SetErrorLogDrainerFileSizeKW(uint32_t nValue) {
    if (g_pcUtilityManager == nullptr) return -1;
    g_pcUtilityManager->SetErrorLogFileSize(nValue);
    return 0;
}

KEELWAY_EXPORT int16_t InitializeKeelwayErrorLoggerThread(void) {
    if (g_pcUtilityManager == nullptr) return -1;
    return g_pcUtilityManager->StartErrorLoggerThread() ? 0 : -1;
}

}  // extern "C"
