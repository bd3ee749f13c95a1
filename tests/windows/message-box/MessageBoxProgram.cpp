// A payload whose memory cannot be had: the byte buffer shows its message box and ends the
// process with CByteBuffer::kAllocationFailedExitCode, as in the library. Run under Wine without
// a display by the message-box test, which bounds its time.
#include "logging/CByteBuffer.h"
#include "platform/StandardStreams.h"

using keelway::platform::StandardStreams;

namespace {
void* FailAllocation(size_t) { return nullptr; }
}  // namespace

int main() {
    StandardStreams::WriteOut("allocating\n");
    CByteBuffer::SetAllocateFunction(&FailAllocation);
    CByteBuffer buffer;
    buffer.SetData("payload", 7);
    StandardStreams::WriteOut("not reached\n");
    return 0;
}
