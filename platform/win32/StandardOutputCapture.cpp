#include "platform/StandardOutputCapture.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/Thread.h"

namespace keelway::platform {

// The program and a loaded library share the system's C runtime (msvcrt.dll), so taking over
// its descriptor 1 and the process's standard output handle takes what either of them prints.
struct StandardOutputCapture::Impl {
    LineHandler handler = nullptr;
    void* context = nullptr;
    bool active = false;
    int savedDescriptor = -1;       // the real descriptor 1 while capturing
    HANDLE savedHandle = nullptr;   // the real standard output handle while capturing
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;      // set as the standard output handle
    std::unique_ptr<Thread> reader;

    // Reads until every write end of the pipe is closed, i.e. until Stop.
    static int ReaderMain(void* parameter) {
        Impl* self = static_cast<Impl*>(parameter);
        std::string pending;
        char buffer[4096];
        for (;;) {
            DWORD n = 0;
            if (!::ReadFile(self->readEnd, buffer, sizeof buffer, &n, nullptr) || n == 0) break;
            pending.append(buffer, n);
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                const size_t length = end > 0 && pending[end - 1] == '\r' ? end - 1 : end;
                self->handler(self->context, pending.substr(0, length));
            }
        }
        if (!pending.empty()) self->handler(self->context, pending);
        return 0;
    }

    void ClosePipe() {
        if (readEnd != nullptr) ::CloseHandle(readEnd);
        if (writeEnd != nullptr) ::CloseHandle(writeEnd);
        readEnd = writeEnd = nullptr;
    }
};

StandardOutputCapture::StandardOutputCapture() : m_pImpl(std::make_unique<Impl>()) {}

StandardOutputCapture::~StandardOutputCapture() { Stop(); }

bool StandardOutputCapture::Start(LineHandler handler, void* context) {
    Impl& impl = *m_pImpl;
    if (handler == nullptr || impl.active) return false;
    if (!::CreatePipe(&impl.readEnd, &impl.writeEnd, nullptr, 0)) return false;
    // The C runtime's descriptor owns a handle of its own, so Stop can close ours separately.
    HANDLE forDescriptor = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), impl.writeEnd, ::GetCurrentProcess(), &forDescriptor, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        impl.ClosePipe();
        return false;
    }
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(forDescriptor), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        ::CloseHandle(forDescriptor);
        impl.ClosePipe();
        return false;
    }
    std::fflush(stdout);
    impl.savedDescriptor = ::_dup(1);
    impl.savedHandle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (::_dup2(descriptor, 1) != 0) {
        ::_close(descriptor);
        if (impl.savedDescriptor >= 0) ::_close(impl.savedDescriptor);
        impl.savedDescriptor = -1;
        impl.ClosePipe();
        return false;
    }
    ::_close(descriptor);
    ::SetStdHandle(STD_OUTPUT_HANDLE, impl.writeEnd);
    impl.handler = handler;
    impl.context = context;
    impl.active = true;
    impl.reader = Thread::Start(&Impl::ReaderMain, &impl, Thread::kPriorityNormal);
    if (!impl.reader) {
        Stop();
        return false;
    }
    return true;
}

void StandardOutputCapture::Stop() {
    Impl& impl = *m_pImpl;
    if (!impl.active) return;
    impl.active = false;
    std::fflush(stdout);
    ::SetStdHandle(STD_OUTPUT_HANDLE, impl.savedHandle);
    // Replacing descriptor 1 and closing our handle close the pipe's write ends: the reader ends.
    if (impl.savedDescriptor >= 0) {
        ::_dup2(impl.savedDescriptor, 1);
        ::_close(impl.savedDescriptor);
        impl.savedDescriptor = -1;
    } else {
        ::_close(1);
    }
    ::CloseHandle(impl.writeEnd);
    impl.writeEnd = nullptr;
    if (impl.reader) impl.reader->Join();
    impl.reader.reset();
    impl.ClosePipe();
}

}  // namespace keelway::platform
