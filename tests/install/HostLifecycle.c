#include "HostLifecycle.h"

#include <stdio.h>
#include <string.h>

#include <keelway/keelway.h>

static int Check(int16_t status, const char* call) {
    if (status == 0) return 0;
    fprintf(stderr, "%s returned %d\n", call, status);
    return 1;
}

int RunHostLifecycle(const char* queue, int count) {
    static ChannelInitialisationParameters init;
    SyncKeelwayMsg sync;
    StartupParameter start;
    KeelwayStateMsg state;
    static SendToKeelwayMsg send;
    StopParameters stop;
    int i;

    memset(&init, 0, sizeof(init));
    init.m_stHeader.m_nMsgCode = KEELWAY_MSG_INITIALISE;
    init.m_nKeelwayCount = 1;
    strcpy(init.m_stKeelwayInfo[0].m_szKeelwayText, "installed host");
    snprintf(init.m_stKeelwayInfo[0].m_szQueuePath, sizeof(init.m_stKeelwayInfo[0].m_szQueuePath),
             "DIRECT=OS:.\\private$\\%s", queue);
    init.m_stKeelwayInfo[0].m_nRecoveryID = 1;
    init.m_stKeelwayInfo[0].m_nTransactionKind = KEELWAY_TRANSACTIONAL;
    init.m_nSendThreadCount = 1;
    strcpy(init.m_szLogFileName, "InstalledHost.txt");
    if (Check(InitializeKeelwayErrorLoggerThread(), "InitializeKeelwayErrorLoggerThread") ||
        Check(InitialiseKeelway(&init, sizeof(init)), "InitialiseKeelway")) {
        return 1;
    }

    memset(&sync, 0, sizeof(sync));
    sync.m_stHeader.m_nMsgCode = KEELWAY_MSG_SYNC_START;
    if (Check(SynchronizeKeelwayInfo(&sync, sizeof(sync)), "SynchronizeKeelwayInfo start")) return 1;
    sync.m_stHeader.m_nMsgCode = KEELWAY_MSG_SYNC_INFO;
    strcpy(sync.m_stEntityInfo.m_szEntityCode, "E0001");
    strcpy(sync.m_stEntityInfo.m_szEntityText, "entity 1");
    sync.m_stEntityInfo.m_nRecoveryID = 1;
    if (Check(SynchronizeKeelwayInfo(&sync, sizeof(sync)), "SynchronizeKeelwayInfo entity")) return 1;
    memset(&sync, 0, sizeof(sync));
    sync.m_stHeader.m_nMsgCode = KEELWAY_MSG_SYNC_END;
    if (Check(SynchronizeKeelwayInfo(&sync, sizeof(sync)), "SynchronizeKeelwayInfo end")) return 1;

    memset(&start, 0, sizeof(start));
    start.m_stHeader.m_nMsgCode = KEELWAY_MSG_START;
    if (Check(StartKeelway(&start, sizeof(start)), "StartKeelway")) return 1;
    memset(&state, 0, sizeof(state));
    state.m_stHeader.m_nMsgCode = KEELWAY_MSG_STATE;
    state.m_nState = KEELWAY_STATE_OPEN;
    state.m_nRecoveryID = 1;
    if (Check(SetKeelwayState(&state, sizeof(state)), "SetKeelwayState")) return 1;

    for (i = 0; i < count; ++i) {
        memset(&send, 0, sizeof(send));
        send.m_stHeader.m_nMsgCode = KEELWAY_MSG_SEND_SPECIFIC;
        strcpy(send.m_szRoutingCode, "1");
        send.m_nDataLength = snprintf((char*)send.m_byData, sizeof(send.m_byData), "message %d", i);
        if (Check(SendToKeelway(&send, sizeof(send)), "SendToKeelway")) return 1;
    }
    memset(&stop, 0, sizeof(stop));
    stop.m_stHeader.m_nMsgCode = KEELWAY_MSG_STOP;
    return Check(StopKeelway(&stop, sizeof(stop)), "StopKeelway");
}
