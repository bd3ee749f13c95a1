// Shows the message box of a failed payload allocation, then ends the process with exit code 0,
// as the library does. Run under Wine without a display by the message-box test, which bounds
// its time.
#include <string>

#include "platform/Console.h"
#include "platform/StandardStreams.h"

using keelway::platform::Console;
using keelway::platform::StandardStreams;

int main() {
    StandardStreams::WriteOut("showing\n");
    Console::MessageBox("gateway Error", "Heap Alloc Failed Please Restart");
    StandardStreams::WriteOut("closed\n");
    Console::ExitProcess(0);
}
