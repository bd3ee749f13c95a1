// A payload whose memory cannot be had: the byte buffer shows its message box and ends the
// process with CByteBuffer::kAllocationFailedExitCode, as in the library. Run under Wine without
// a display by the message-box test, which bounds its time. With "--no-desktop" the process first
// moves to a window station of its own that is not visible, as a service's is: the message is
// then a line on standard error and the exit follows at once.
#include <windows.h>

#include <cstring>

#include "logging/CByteBuffer.h"
#include "platform/StandardStreams.h"

using keelway::platform::StandardStreams;

namespace {
void* FailAllocation(size_t) { return nullptr; }
}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--no-desktop") == 0) {
        HWINSTA station = ::CreateWindowStationW(L"keelway-no-desktop", 0, WINSTA_ALL_ACCESS, nullptr);
        if (station == nullptr || !::SetProcessWindowStation(station)) return 3;
    }
    StandardStreams::WriteOut("allocating\n");
    CByteBuffer::SetAllocateFunction(&FailAllocation);
    CByteBuffer buffer;
    buffer.SetData("payload", 7);
    StandardStreams::WriteOut("not reached\n");
    return 0;
}
