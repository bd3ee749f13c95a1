#pragma once
#include <string>

namespace keelway::platform {

// A shared library loaded at run time (dlopen on POSIX, LoadLibrary on Windows), unloaded when
// the object goes or Close is called. Not copyable; one thread at a time.
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the library at path (binding every symbol at once). On failure returns false and
    // *error (when given) holds the loader's text; a library already open is closed first.
    bool Open(const std::string& path, std::string* error = nullptr);
    // Loads a library of the operating system by its file name from the system directory only
    // (System32 on Windows), never from the program's or the current directory or PATH; on
    // POSIX the loader's own search. Fails as Open does.
    bool OpenSystemLibrary(const std::string& fileName, std::string* error = nullptr);
    bool IsOpen() const { return m_pHandle != nullptr; }
    // The address of an exported symbol; null when the library is not open or has no such
    // symbol (*error, when given, then says why).
    void* Symbol(const std::string& name, std::string* error = nullptr) const;
    // Unloads the library; addresses obtained from it are invalid afterwards. Safe when closed.
    void Close();

private:
    void* m_pHandle = nullptr;  // the loader's handle; null when closed
};

}  // namespace keelway::platform
