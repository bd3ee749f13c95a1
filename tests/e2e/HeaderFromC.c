/* A host written in C includes the public header: it must compile as C11, with the record
   checks in force. */
#include "keelway/keelway.h"

int KeelwayHeaderRecordSizeFromC(void) {
    return (int)(sizeof(ChannelInitialisationParameters) + sizeof(SendToKeelwayMsg));
}
