#pragma once
#include <memory>
#include <string>

namespace keelway::platform {

// Takes over the process's standard output (the stream itself, so what a loaded library prints
// is taken too) and hands what is written to a handler, line by line, on a thread of its own,
// until Stop puts the real standard output back. One capture at a time per process.
class StandardOutputCapture {
public:
    // Called on the capture's thread with one line, without its line end ("\n" or "\r\n").
    using LineHandler = void (*)(void* context, const std::string& line);

    StandardOutputCapture();
    ~StandardOutputCapture();  // stops
    StandardOutputCapture(const StandardOutputCapture&) = delete;
    StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;

    // false (standard output unchanged) when it cannot be taken over.
    bool Start(LineHandler handler, void* context);
    // Puts the real standard output back. Every line written before has been handed over when
    // this returns, a last one without a line end too. Safe to call when not started.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace keelway::platform
