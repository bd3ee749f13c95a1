/* A host built with pkg-config --cflags --libs keelway: the lifecycle over an existing queue. */
#include <stdlib.h>

#include "HostLifecycle.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    return RunHostLifecycle(argv[1], atoi(argv[2]));
}
