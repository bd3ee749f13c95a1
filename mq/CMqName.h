#pragma once
#include <string>

#include "mq/MqTypes.h"

namespace keelway::mq {

// A queue named by a path name or a direct format name, checked and split.
struct MqQueueAddress {
    std::string machine;     // as written ("." for this machine)
    std::string queueName;   // as written, without "private$\"
    std::string formatName;  // the direct format name (unchanged when one was given)
    bool tcp = false;        // DIRECT=TCP:
    bool local = false;      // machine is this host
};

// Parsing and checking of queue names. Nothing here touches a file.
class CMqName {
public:
    // A path name "machine\private$\name". Failure: kMqErrorIllegalPathName.
    static MqResult ParsePathName(const std::string& text, MqQueueAddress* address);
    // "DIRECT=OS:machine\private$\name" or "DIRECT=TCP:address\private$\name".
    // Failure: kMqErrorIllegalFormatName.
    static MqResult ParseFormatName(const std::string& text, MqQueueAddress* address);
    // A format name when the text starts with "DIRECT=", else a path name.
    static MqResult ParseAny(const std::string& text, MqQueueAddress* address);
    // ".", "localhost", this host's name (any case, short or full), a loopback address or an
    // address of one of this host's interfaces.
    static bool IsLocalMachine(const std::string& machine);
    // The key of a destination machine for its outgoing queue: lower case, addresses canonical.
    static std::string MachineKey(const std::string& machine);
    // A text that can only ever be one file name: lower case, and every byte outside
    // [a-z0-9_-] written as %XX.
    static std::string FileNameOf(const std::string& name);
    // Reverses FileNameOf (for listing).
    static std::string NameOfFile(const std::string& fileName);
};

}  // namespace keelway::mq
