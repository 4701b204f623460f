#include "payload/private_directory.h"

#include <sddl.h>

#include <cstdlib>
#include <cwchar>

namespace {
SECURITY_ATTRIBUTES attributes;
bool built;

// The SID of the user this process runs as, as text; freed with LocalFree.
wchar_t* current_user_sid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto* user = static_cast<TOKEN_USER*>(malloc(size));
    wchar_t* sid_text = nullptr;
    if (user != nullptr && GetTokenInformation(token, TokenUser, user, size, &size))
        ConvertSidToStringSidW(user->User.Sid, &sid_text);
    free(user);
    CloseHandle(token);
    return sid_text;
}
}  // namespace

SECURITY_ATTRIBUTES* private_directory_attributes()
{
    if (built)
        return &attributes;
    wchar_t* sid = current_user_sid();
    if (sid == nullptr)
        return nullptr;
    // Protected DACL (P): nothing flows in from the parent folder. One ACE:
    // full file access (FA) for the user, inherited by every file (OI) and
    // directory (CI) below.
    wchar_t sddl[256];
    int n = swprintf(sddl, sizeof sddl / sizeof sddl[0], L"D:P(A;OICI;FA;;;%ls)", sid);
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (n < 0 || !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    // Kept for the life of the process.
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    built = true;
    return &attributes;
}
