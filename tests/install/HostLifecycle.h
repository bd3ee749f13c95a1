/* The whole host sequence through libkeelway.so, linked as an installed library is linked. */
#ifndef KEELWAY_TEST_HOST_LIFECYCLE_H
#define KEELWAY_TEST_HOST_LIFECYCLE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises one transactional instance (recovery ID 1) on the queue "DIRECT=OS:.\private$\<queue>",
 * synchronises one entity, starts, opens the queue, sends count messages "message <i>" and stops.
 * 0 when every call returned 0; otherwise prints the failing call to standard error and returns 1. */
int RunHostLifecycle(const char* queue, int count);

#ifdef __cplusplus
}
#endif

#endif
