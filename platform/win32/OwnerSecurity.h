#pragma once
#include <windows.h>

#include <string>

namespace keelway::platform {

// What stands for the owner-only modes (0700, 0600) and the owner test on Windows: a protected
// access list that grants the current user alone full control (inherited by what is created
// below a directory), and the comparison of a file's owner with the current user.
// Internal to platform/win32.
class OwnerSecurity {
public:
    OwnerSecurity();
    ~OwnerSecurity();
    OwnerSecurity(const OwnerSecurity&) = delete;
    OwnerSecurity& operator=(const OwnerSecurity&) = delete;

    // Attributes for CreateFile or CreateDirectory that give the new object the owner-only
    // list; null (the inherited rights) when the list could not be made.
    SECURITY_ATTRIBUTES* OwnerOnly();

    // true when the current user (or the owner the user's token gives new objects, as for an
    // elevated administrator) owns the file or directory at path; a symbolic link itself is
    // looked at, not its target.
    static bool OwnedByCurrentUser(const std::string& path);
    // The same for an open handle (opened with READ_CONTROL or more).
    static bool OwnedByCurrentUser(HANDLE file);
    // true when the access list of the file or directory at path lets anyone but the current
    // user, the system or the administrators write, delete or change rights (or has no list, or
    // cannot be read).
    static bool OthersMayWrite(const std::string& path);

private:
    SECURITY_ATTRIBUTES m_stAttributes{};
    PSECURITY_DESCRIPTOR m_pDescriptor = nullptr;  // LocalAlloc'd; null when not made
};

}  // namespace keelway::platform
