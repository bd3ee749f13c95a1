#include "platform/win32/OwnerSecurity.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>
#include "platform/win32/WideText.h"

namespace keelway::platform {

namespace {

// The token's user or default owner SID, copied into sid; false when it cannot be read.
bool TokenSid(TOKEN_INFORMATION_CLASS kind, std::vector<BYTE>& sid) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    ::GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const bool known = size > 0 && ::GetTokenInformation(token, kind, buffer.data(), size, &size);
    ::CloseHandle(token);
    if (!known) return false;
    PSID found = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                   : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    sid.assign(static_cast<BYTE*>(found), static_cast<BYTE*>(found) + ::GetLengthSid(found));
    return true;
}

}  // namespace

OwnerSecurity::OwnerSecurity() {
    std::vector<BYTE> user;
    if (!TokenSid(TokenUser, user)) return;
    char* text = nullptr;
    if (!::ConvertSidToStringSidA(user.data(), &text)) return;
    // Protected (no rights inherited from above), full control for the user, passed on to
    // files and directories created below.
    const std::string sddl = std::string("D:P(A;OICI;FA;;;") + text + ")";
    ::LocalFree(text);
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &m_pDescriptor,
                                                                 nullptr)) {
        m_pDescriptor = nullptr;
        return;
    }
    m_stAttributes.nLength = sizeof m_stAttributes;
    m_stAttributes.lpSecurityDescriptor = m_pDescriptor;
    m_stAttributes.bInheritHandle = FALSE;
}

OwnerSecurity::~OwnerSecurity() {
    if (m_pDescriptor != nullptr) ::LocalFree(m_pDescriptor);
}

SECURITY_ATTRIBUTES* OwnerSecurity::OwnerOnly() { return m_pDescriptor != nullptr ? &m_stAttributes : nullptr; }

bool OwnerSecurity::OwnedByCurrentUser(const std::string& path) {
    HANDLE file = ::CreateFileW(win32::Wide(path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = ::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                           nullptr, nullptr, &descriptor);
    ::CloseHandle(file);
    if (result != ERROR_SUCCESS) return false;
    bool own = false;
    std::vector<BYTE> sid;
    if (owner != nullptr && TokenSid(TokenUser, sid)) own = ::EqualSid(owner, sid.data()) != 0;
    if (!own && owner != nullptr && TokenSid(TokenOwner, sid)) own = ::EqualSid(owner, sid.data()) != 0;
    ::LocalFree(descriptor);
    return own;
}

}  // namespace keelway::platform
