/* A host in C linked against libKeelway64.dll.a of the release zip: every export resolves
   through the import library, and the calls that need no queue answer as documented. */
#include <stdio.h>

#include "keelway.h"

int main(void) {
    int failures = 0;
    if (InitialiseKeelway(NULL, 0) != -1) failures++;     /* a null record is refused */
    if (SetErrorLogDrainerEnableKW(1) != 0) failures++;
    if (SetErrorLogDrainerFileSizeKW(1024 * 1024) != 0) failures++;
    if (InitializeKeelwayErrorLoggerThread() != 0) failures++;
    if (SynchronizeKeelwayInfo(NULL, 0) != -1) failures++;
    if (StartKeelway(NULL, 0) != -1) failures++;
    if (SetKeelwayState(NULL, 0) != -1) failures++;
    if (SendToKeelway(NULL, 0) != -1) failures++;
    if (StopKeelway(NULL, 0) != -1) failures++;
    printf("import host: %d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
