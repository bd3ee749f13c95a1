#include "platform/StandardOutputCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/Thread.h"

namespace keelway::platform {

struct StandardOutputCapture::Impl {
    LineHandler handler = nullptr;
    void* context = nullptr;
    int savedOut = -1;  // the real standard output while capturing
    int readEnd = -1;
    std::unique_ptr<Thread> reader;

    // Reads until every copy of the pipe's write end is closed, i.e. until Stop.
    static int ReaderMain(void* parameter) {
        Impl* self = static_cast<Impl*>(parameter);
        std::string pending;
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(self->readEnd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                const size_t length = end > 0 && pending[end - 1] == '\r' ? end - 1 : end;
                self->handler(self->context, pending.substr(0, length));
            }
        }
        if (!pending.empty()) self->handler(self->context, pending);
        return 0;
    }
};

StandardOutputCapture::StandardOutputCapture() : m_pImpl(std::make_unique<Impl>()) {}

StandardOutputCapture::~StandardOutputCapture() { Stop(); }

bool StandardOutputCapture::Start(LineHandler handler, void* context) {
    Impl& impl = *m_pImpl;
    if (handler == nullptr || impl.savedOut >= 0) return false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    std::fflush(stdout);
    impl.savedOut = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (impl.savedOut < 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) {
        if (impl.savedOut >= 0) ::close(impl.savedOut);
        impl.savedOut = -1;
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    ::close(fds[1]);
    impl.handler = handler;
    impl.context = context;
    impl.readEnd = fds[0];
    impl.reader = Thread::Start(&Impl::ReaderMain, &impl, Thread::kPriorityNormal);
    if (!impl.reader) {
        Stop();
        return false;
    }
    return true;
}

void StandardOutputCapture::Stop() {
    Impl& impl = *m_pImpl;
    if (impl.savedOut < 0) return;
    std::fflush(stdout);
    // Replacing descriptor 1 closes the last write end of the pipe: the reader sees its end.
    ::dup2(impl.savedOut, STDOUT_FILENO);
    ::close(impl.savedOut);
    impl.savedOut = -1;
    if (impl.reader) impl.reader->Join();
    impl.reader.reset();
    ::close(impl.readEnd);
    impl.readEnd = -1;
}

}  // namespace keelway::platform
