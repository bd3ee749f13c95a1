/*
 * Keelway: the interface for hosts.
 *
 * A host loads libkeelway.so (Keelway64.dll on Windows) and drives it through the nine functions
 * below, in this order: InitialiseKeelway once; SynchronizeKeelwayInfo with a start record, any
 * number of entity records and an end record; StartKeelway; then any number of SetKeelwayState
 * and SendToKeelway calls; finally StopKeelway. Every function returns 0 for success and -1
 * (0xFFFF) for failure. Failures are written to the error log, which the host starts with
 * InitializeKeelwayErrorLoggerThread.
 *
 * Every record is passed by pointer with its size in bytes. The records are packed, integers are
 * little-endian, texts are single-byte characters in fixed fields, zero-terminated when shorter
 * than the field. Keelway reads a record only during the call that passes it and never writes it.
 */
#ifndef KEELWAY_KEELWAY_H
#define KEELWAY_KEELWAY_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(KEELWAY_BUILDING_LIBRARY)
#    define KEELWAY_EXPORT __declspec(dllexport)
#  else
#    define KEELWAY_EXPORT __declspec(dllimport)
#  endif
#else
#  define KEELWAY_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Message codes: the first field of every record. */
enum {
    KEELWAY_MSG_INITIALISE = 10200,
    KEELWAY_MSG_START = 10201,
    KEELWAY_MSG_STOP = 10202,
    KEELWAY_MSG_SYNC_START = 10203,
    KEELWAY_MSG_SYNC_END = 10204,
    KEELWAY_MSG_STATE = 10205,
    KEELWAY_MSG_SEND_SPECIFIC = 10207,    /* to the instance whose recovery ID the routing code names */
    KEELWAY_MSG_SEND_RESERVED_1 = 10208,  /* admitted by the validation, refused by the dispatch */
    KEELWAY_MSG_SEND_DEFAULT = 10209,     /* to the default (last transactional) instance */
    KEELWAY_MSG_SEND_RESERVED_2 = 10210,  /* admitted by the validation, refused by the dispatch */
    KEELWAY_MSG_SYNC_INFO = 10211,        /* one entity */
    KEELWAY_MSG_SEND_NON_TRANS = 10213    /* to the (last) non-transactional instance */
};

/* Limits of the records. */
enum {
    KEELWAY_MAX_INSTANCES = 5,
    KEELWAY_MAX_SEND_THREADS = 5,
    KEELWAY_SEND_DATA_SIZE = 5161
};

/* Requested states of KeelwayStateMsg. */
enum {
    KEELWAY_STATE_NO_CHANGE = 1,  /* changes no queue */
    KEELWAY_STATE_OPEN = 2,   /* opens the instance's queue */
    KEELWAY_STATE_CLOSE = 3   /* closes the instance's queue */
};

/* Transaction kinds of KeelwayInfo. */
enum {
    KEELWAY_NON_TRANSACTIONAL = 0,
    KEELWAY_TRANSACTIONAL = 1
};

#pragma pack(push, 1)

/* The first 32 bytes of every record. Keelway reads only the message code. */
typedef struct MsgHeader {
    int16_t m_nMsgCode;
    uint32_t m_nHostValue1;
    uint32_t m_nHostValue2;
    uint64_t m_nHostValue3;
    uint16_t m_nHostValue4;
    uint16_t m_nHostValue5;
    uint64_t m_nHostValue6;
    uint16_t m_nHostValue7;
} MsgHeader;

/* One recovery instance entry. */
typedef struct KeelwayInfo {
    char m_szKeelwayText[257];  /* kept with the instance, not interpreted */
    char m_szQueuePath[257];    /* path of the instance's queue */
    int16_t m_nRecoveryID;      /* 1 or more */
    uint16_t m_nDefault;        /* ignored on input */
    uint16_t m_nSpare;          /* carried, not used */
    int16_t m_nTransactionKind; /* 1 transactional, 0 non-transactional, other: queue only */
} KeelwayInfo;

/* The three build information texts; accepted without checks and not used. */
typedef struct BuildInfo {
    char m_szBuildInfo1[21];
    char m_szBuildInfo2[21];
    char m_szBuildInfo3[11];
} BuildInfo;

/* InitialiseKeelway, code 10200. */
typedef struct ChannelInitialisationParameters {
    MsgHeader m_stHeader;
    uint32_t m_nStartupTime;
    KeelwayInfo m_stKeelwayInfo[KEELWAY_MAX_INSTANCES];
    int32_t m_nKeelwayCount;           /* entries in use, from the first; at most 5 */
    BuildInfo m_stBuildInfo;
    int16_t m_nSendThreadCount;        /* 1 to 5 */
    uint16_t m_nSpare;                 /* carried, not used */
    int16_t m_nCompressionTechnique;   /* 0 unchanged, 2 compressed */
    char m_szLogFileName[26];          /* name of the error log file */
} ChannelInitialisationParameters;

/* One entity: the entity code maps to the recovery instance responsible for it. */
typedef struct EntityInfo {
    char m_szEntityCode[6];
    char m_szEntityText[16];
    int16_t m_nRecoveryID;
} EntityInfo;

/* SynchronizeKeelwayInfo, codes 10203 (start), 10211 (entity) and 10204 (end). */
typedef struct SyncKeelwayMsg {
    MsgHeader m_stHeader;
    EntityInfo m_stEntityInfo;  /* read only with code 10211 */
} SyncKeelwayMsg;

/* StartKeelway, code 10201. */
typedef struct StartupParameter {
    MsgHeader m_stHeader;
} StartupParameter;

/* StopKeelway, code 10202. */
typedef struct StopParameters {
    MsgHeader m_stHeader;
} StopParameters;

/* SetKeelwayState, code 10205. */
typedef struct KeelwayStateMsg {
    MsgHeader m_stHeader;
    int16_t m_nState;       /* 1, 2 or 3 */
    int16_t m_nRecoveryID;  /* 1 or more */
} KeelwayStateMsg;

/* SendToKeelway, codes 10207, 10209 and 10213. */
typedef struct SendToKeelwayMsg {
    MsgHeader m_stHeader;
    char m_szRoutingCode[6];  /* code 10207: the recovery ID in decimal */
    int32_t m_nDataLength;    /* 1 to 5161 */
    unsigned char m_byData[KEELWAY_SEND_DATA_SIZE];
} SendToKeelwayMsg;

#pragma pack(pop)

KEELWAY_EXPORT int16_t InitialiseKeelway(const ChannelInitialisationParameters* pRecord,
                                         uint32_t nSize);
KEELWAY_EXPORT int16_t SynchronizeKeelwayInfo(const SyncKeelwayMsg* pRecord, uint32_t nSize);
KEELWAY_EXPORT int16_t StartKeelway(const StartupParameter* pRecord, uint32_t nSize);
KEELWAY_EXPORT int16_t SetKeelwayState(const KeelwayStateMsg* pRecord, uint32_t nSize);
KEELWAY_EXPORT int16_t SendToKeelway(const SendToKeelwayMsg* pRecord, uint32_t nSize);
/* After a successful stop the library is torn down: every export returns -1 until reloaded. */
KEELWAY_EXPORT int16_t StopKeelway(const StopParameters* pRecord, uint32_t nSize);
KEELWAY_EXPORT int16_t SetErrorLogDrainerEnableKW(uint32_t nValue);
KEELWAY_EXPORT int16_t SetErrorLogDrainerFileSizeKW(uint32_t nValue);
/* Starts one more error-log thread: 0 when it runs, -1 otherwise. */
KEELWAY_EXPORT int16_t InitializeKeelwayErrorLoggerThread(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

/* The records are a binary contract with the host: check every size and offset. */
#ifdef __cplusplus
#  define KEELWAY_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#  define KEELWAY_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

KEELWAY_STATIC_ASSERT(sizeof(MsgHeader) == 32, "MsgHeader size");
KEELWAY_STATIC_ASSERT(offsetof(MsgHeader, m_nMsgCode) == 0, "MsgHeader code");
KEELWAY_STATIC_ASSERT(offsetof(MsgHeader, m_nHostValue1) == 2, "MsgHeader 1");
KEELWAY_STATIC_ASSERT(offsetof(MsgHeader, m_nHostValue2) == 6, "MsgHeader 2");
KEELWAY_STATIC_ASSERT(offsetof(MsgHeader, m_nHostValue3) == 10, "MsgHeader 3");
KEELWAY_STATIC_ASSERT(offsetof(MsgHeader, m_nHostValue4) == 18, "MsgHeader 4");
KEELWAY_STATIC_ASSERT(offsetof(MsgHeader, m_nHostValue5) == 20, "MsgHeader 5");
KEELWAY_STATIC_ASSERT(offsetof(MsgHeader, m_nHostValue6) == 22, "MsgHeader 6");
KEELWAY_STATIC_ASSERT(offsetof(MsgHeader, m_nHostValue7) == 30, "MsgHeader 7");

KEELWAY_STATIC_ASSERT(sizeof(KeelwayInfo) == 522, "KeelwayInfo size");
KEELWAY_STATIC_ASSERT(offsetof(KeelwayInfo, m_szKeelwayText) == 0, "KeelwayInfo text");
KEELWAY_STATIC_ASSERT(offsetof(KeelwayInfo, m_szQueuePath) == 257, "KeelwayInfo path");
KEELWAY_STATIC_ASSERT(offsetof(KeelwayInfo, m_nRecoveryID) == 514, "KeelwayInfo id");
KEELWAY_STATIC_ASSERT(offsetof(KeelwayInfo, m_nDefault) == 516, "KeelwayInfo default");
KEELWAY_STATIC_ASSERT(offsetof(KeelwayInfo, m_nSpare) == 518, "KeelwayInfo spare");
KEELWAY_STATIC_ASSERT(offsetof(KeelwayInfo, m_nTransactionKind) == 520, "KeelwayInfo kind");

KEELWAY_STATIC_ASSERT(sizeof(BuildInfo) == 53, "BuildInfo size");

KEELWAY_STATIC_ASSERT(sizeof(ChannelInitialisationParameters) == 2735, "init size");
KEELWAY_STATIC_ASSERT(offsetof(ChannelInitialisationParameters, m_stHeader) == 0, "init header");
KEELWAY_STATIC_ASSERT(offsetof(ChannelInitialisationParameters, m_nStartupTime) == 32,
                      "init startup time");
KEELWAY_STATIC_ASSERT(offsetof(ChannelInitialisationParameters, m_stKeelwayInfo) == 36,
                      "init entries");
KEELWAY_STATIC_ASSERT(offsetof(ChannelInitialisationParameters, m_nKeelwayCount) == 2646,
                      "init count");
KEELWAY_STATIC_ASSERT(offsetof(ChannelInitialisationParameters, m_stBuildInfo) == 2650,
                      "init build info");
KEELWAY_STATIC_ASSERT(offsetof(ChannelInitialisationParameters, m_stBuildInfo) +
                          offsetof(BuildInfo, m_szBuildInfo2) == 2671,
                      "init build info 2");
KEELWAY_STATIC_ASSERT(offsetof(ChannelInitialisationParameters, m_stBuildInfo) +
                          offsetof(BuildInfo, m_szBuildInfo3) == 2692,
                      "init build info 3");
KEELWAY_STATIC_ASSERT(offsetof(ChannelInitialisationParameters, m_nSendThreadCount) == 2703,
                      "init thread count");
KEELWAY_STATIC_ASSERT(offsetof(ChannelInitialisationParameters, m_nSpare) == 2705, "init spare");
KEELWAY_STATIC_ASSERT(offsetof(ChannelInitialisationParameters, m_nCompressionTechnique) == 2707,
                      "init technique");
KEELWAY_STATIC_ASSERT(offsetof(ChannelInitialisationParameters, m_szLogFileName) == 2709,
                      "init log file name");

KEELWAY_STATIC_ASSERT(sizeof(EntityInfo) == 24, "EntityInfo size");
KEELWAY_STATIC_ASSERT(offsetof(EntityInfo, m_szEntityCode) == 0, "EntityInfo code");
KEELWAY_STATIC_ASSERT(offsetof(EntityInfo, m_szEntityText) == 6, "EntityInfo text");
KEELWAY_STATIC_ASSERT(offsetof(EntityInfo, m_nRecoveryID) == 22, "EntityInfo id");

KEELWAY_STATIC_ASSERT(sizeof(SyncKeelwayMsg) == 56, "SyncKeelwayMsg size");
KEELWAY_STATIC_ASSERT(offsetof(SyncKeelwayMsg, m_stEntityInfo) == 32, "SyncKeelwayMsg entity");

KEELWAY_STATIC_ASSERT(sizeof(StartupParameter) == 32, "StartupParameter size");
KEELWAY_STATIC_ASSERT(sizeof(StopParameters) == 32, "StopParameters size");

KEELWAY_STATIC_ASSERT(sizeof(KeelwayStateMsg) == 36, "KeelwayStateMsg size");
KEELWAY_STATIC_ASSERT(offsetof(KeelwayStateMsg, m_nState) == 32, "KeelwayStateMsg state");
KEELWAY_STATIC_ASSERT(offsetof(KeelwayStateMsg, m_nRecoveryID) == 34, "KeelwayStateMsg id");

KEELWAY_STATIC_ASSERT(sizeof(SendToKeelwayMsg) == 5203, "SendToKeelwayMsg size");
KEELWAY_STATIC_ASSERT(offsetof(SendToKeelwayMsg, m_szRoutingCode) == 32, "send routing code");
KEELWAY_STATIC_ASSERT(offsetof(SendToKeelwayMsg, m_nDataLength) == 38, "send data length");
KEELWAY_STATIC_ASSERT(offsetof(SendToKeelwayMsg, m_byData) == 42, "send data");

#undef KEELWAY_STATIC_ASSERT

#endif /* KEELWAY_KEELWAY_H */
