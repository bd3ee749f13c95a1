#include "platform/TerminationSignals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace keelway::platform {

namespace {

sigset_t Signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

bool TerminationSignals::Block() {
    sigset_t set = Signals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

int TerminationSignals::Wait(uint32_t timeoutMs) {
    sigset_t set = Signals();
    for (;;) {
        int number;
        if (timeoutMs == kInfinite) {
            number = sigwaitinfo(&set, nullptr);
        } else {
            timespec timeout{static_cast<time_t>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000000L};
            number = sigtimedwait(&set, nullptr, &timeout);
        }
        if (number > 0) return number;
        if (errno == EAGAIN) return 0;
        if (errno != EINTR) return 0;
    }
}

}  // namespace keelway::platform
