#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace keelway::platform {

// A file kept open for writing at its end. Opening creates a missing file owner-only (0600),
// never truncates, never follows a symbolic link at the path (it fails instead), and shares the
// file with other readers and writers.
class AppendFile {
public:
    AppendFile();
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    bool Open(const std::string& path);
    bool IsOpen() const;
    // Writes all bytes at the end of the file; false on any error (errno kept for LastErrorNumber).
    // pnWritten, when given, receives how many of the bytes reached the file, also on an error.
    bool Write(const void* data, size_t length, size_t* pnWritten = nullptr);
    // Written bytes are already with the operating system once Write returns, so this only
    // reports whether the file is open; it does not force them to the disk.
    bool Flush();
    void Close();

private:
    intptr_t m_hFile = -1;  // the platform's file handle; -1 when closed
};

}  // namespace keelway::platform
