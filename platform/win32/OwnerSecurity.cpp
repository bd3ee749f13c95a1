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
    const bool own = OwnedByCurrentUser(file);
    ::CloseHandle(file);
    return own;
}

bool OwnerSecurity::OwnedByCurrentUser(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool own = false;
    std::vector<BYTE> sid;
    if (owner != nullptr && TokenSid(TokenUser, sid)) own = ::EqualSid(owner, sid.data()) != 0;
    if (!own && owner != nullptr && TokenSid(TokenOwner, sid)) own = ::EqualSid(owner, sid.data()) != 0;
    ::LocalFree(descriptor);
    return own;
}

bool OwnerSecurity::OthersMayWrite(const std::string& path) {
    HANDLE file = ::CreateFileW(win32::Wide(path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return true;  // unknown: as unsafe as the worst
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = ::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                           nullptr, &descriptor);
    ::CloseHandle(file);
    if (result != ERROR_SUCCESS) return true;
    std::vector<BYTE> user, owner;
    const bool knownUser = TokenSid(TokenUser, user);
    const bool knownOwner = TokenSid(TokenOwner, owner);
    // Who may hold write rights besides the user: the system and the administrators, who can
    // take any file anyway, and the creator-owner placeholder (the user, for what it creates).
    BYTE system[SECURITY_MAX_SID_SIZE], administrators[SECURITY_MAX_SID_SIZE], creator[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof system;
    ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size);
    size = sizeof administrators;
    ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size);
    size = sizeof creator;
    ::CreateWellKnownSid(WinCreatorOwnerSid, nullptr, creator, &size);
    constexpr ACCESS_MASK kWriting = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                     FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    bool others = dacl == nullptr;  // no list at all: everyone may do everything
    for (DWORD i = 0; !others && dacl != nullptr && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!::GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;  // denials take rights away
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        if ((ace->Mask & kWriting) == 0) continue;
        PSID sid = &ace->SidStart;
        const bool trusted = (knownUser && ::EqualSid(sid, user.data())) || (knownOwner && ::EqualSid(sid, owner.data())) ||
                             ::EqualSid(sid, system) || ::EqualSid(sid, administrators) || ::EqualSid(sid, creator);
        if (!trusted) others = true;
    }
    ::LocalFree(descriptor);
    return others;
}

}  // namespace keelway::platform
