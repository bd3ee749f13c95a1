#pragma once

namespace keelway::platform {

// Whether the standard streams are connected to a terminal (for interactive progress output).
class Terminal {
public:
    enum class Stream { Out, Err };

    static bool IsTerminal(Stream stream);
    // The width of the terminal in columns; 80 when it cannot be told.
    static int Columns(Stream stream);
};

}  // namespace keelway::platform
