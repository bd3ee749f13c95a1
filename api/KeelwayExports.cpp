// The nine functions that the host calls. They take no lock: lifecycle calls come from one host
// thread in order, sends and state changes may come from several at once. Each passes the
// export gate, so a call racing the teardown of a stop either finishes before the objects go or
// returns -1 without touching them.
#include "keelway/keelway.h"

#include "api/CConsumerInterface.h"
#include "api/CExportGate.h"
#include "api/LibraryLifetime.h"
#include "logging/CUtilityManager.h"

namespace {

constexpr const char* kDllMain = "Dll Main";
constexpr const char* kConsumerNull = "Consumer Interface null.";

// Steps 2 to 5 shared by the record-carrying exports: the null record, the missing consumer
// interface, and the consumer operation's failure, each logged as one record.
template <typename Record, typename Operation>
int16_t CallConsumerInside(const char* szClass, const char* szFunction, const Record* pRecord,
                           uint32_t nSize, const char* szNullRecord, const char* szNoConsumer,
                           const char* szFailed, Operation operation) {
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

// Step 1 inside the export gate, and no exception let out.
template <typename Record, typename Operation>
int16_t CallConsumer(const char* szClass, const char* szFunction, const Record* pRecord,
                     uint32_t nSize, const char* szNullRecord, const char* szNoConsumer,
                     const char* szFailed, Operation operation) {
    CExportGateScope gate;
    if (!gate.Entered() || g_pcUtilityManager == nullptr) return -1;
    try {
        KeelwayPrepareLog();
        return CallConsumerInside(szClass, szFunction, pRecord, nSize, szNullRecord, szNoConsumer, szFailed,
                                  operation);
    } catch (...) {
        // Nothing may escape to the host: an exhausted heap (the error queue allocates) ends
        // the call as a failure, without a record, since recording needs memory too.
        return -1;
    }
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
    // The gate is left before the teardown, which waits for every call inside.
    const int16_t nResult = CallConsumer(kDllMain, "StopKeelway", pRecord, nSize,
                                         "StopParameters null.", kConsumerNull,
                                         "StopKeelway failed.", &CConsumerInterface::StopKeelway);
    // A successful stop tears the library down: every later call returns -1 silently.
    if (nResult == 0) KeelwayDetach();
    return nResult;
}

KEELWAY_EXPORT int16_t SetErrorLogDrainerEnableKW(uint32_t nValue) {
    CExportGateScope gate;
    if (!gate.Entered() || g_pcUtilityManager == nullptr) return -1;
    g_pcUtilityManager->SetErrorLogEnable(nValue);  // stores a number: cannot throw
    return 0;
}

KEELWAY_EXPORT int16_t SetErrorLogDrainerFileSizeKW(uint32_t nValue) {
    CExportGateScope gate;
    if (!gate.Entered() || g_pcUtilityManager == nullptr) return -1;
    g_pcUtilityManager->SetErrorLogFileSize(nValue);  // stores a number: cannot throw
    return 0;
}

KEELWAY_EXPORT int16_t InitializeKeelwayErrorLoggerThread(void) {
    CExportGateScope gate;
    if (!gate.Entered() || g_pcUtilityManager == nullptr) return -1;
    try {
        KeelwayPrepareLog();
        return g_pcUtilityManager->StartErrorLoggerThread() ? 0 : -1;
    } catch (...) {
        return -1;  // a thread object that cannot be had
    }
}

}  // extern "C"
