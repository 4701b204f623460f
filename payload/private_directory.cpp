#include "payload/private_directory.h"

#include "base/system_library.h"

#include <sddl.h>

#include <cstdlib>
#include <cwchar>

// ADVAPI32 is loaded by the parent alone, when it makes its first directory:
// the child never needs it.

namespace {
SECURITY_ATTRIBUTES attributes;
bool built;

const wchar_t kAdvapi[] = L"advapi32.dll";

// The SID of the user this process runs as, as text; freed with LocalFree.
wchar_t* current_user_sid()
{
    auto open_token = system_function<decltype(&OpenProcessToken)>(kAdvapi, "OpenProcessToken");
    auto token_information = system_function<decltype(&GetTokenInformation)>(kAdvapi, "GetTokenInformation");
    auto sid_to_text = system_function<decltype(&ConvertSidToStringSidW)>(kAdvapi, "ConvertSidToStringSidW");
    if (open_token == nullptr || token_information == nullptr || sid_to_text == nullptr)
        return nullptr;
    HANDLE token = nullptr;
    if (!open_token(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    token_information(token, TokenUser, nullptr, 0, &size);
    auto* user = static_cast<TOKEN_USER*>(malloc(size));
    wchar_t* sid_text = nullptr;
    if (user != nullptr && token_information(token, TokenUser, user, size, &size))
        sid_to_text(user->User.Sid, &sid_text);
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
    auto text_to_descriptor = system_function<decltype(&ConvertStringSecurityDescriptorToSecurityDescriptorW)>(
        kAdvapi, "ConvertStringSecurityDescriptorToSecurityDescriptorW");
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (n < 0 || text_to_descriptor == nullptr || !text_to_descriptor(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    // Kept for the life of the process.
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    built = true;
    return &attributes;
}
