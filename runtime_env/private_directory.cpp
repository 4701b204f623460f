#include "runtime_env/private_directory.h"

#include "base/system_library.h"
#include "runtime_env/current_user.h"

#include <sddl.h>

#include <cwchar>

// ADVAPI32 is loaded by the parent alone, when it makes its first directory:
// the child never needs it.

namespace {
SECURITY_ATTRIBUTES attributes;
bool built;

const wchar_t kAdvapi[] = L"advapi32.dll";

// The user this process runs as, read once and kept; null when it cannot
// be read.
PSID current_user()
{
    static CurrentUser user;
    static bool read;
    if (!read)
        read = read_current_user(user);
    return read ? user_sid(user) : nullptr;
}

// True when every rule of `dacl` allows access, to the user or the system
// account only, and one of them is the user's.
bool grants_only_user(ACL* dacl, PSID user)
{
    auto get_ace = system_function<decltype(&GetAce)>(kAdvapi, "GetAce");
    auto equal_sid = system_function<decltype(&EqualSid)>(kAdvapi, "EqualSid");
    auto is_well_known = system_function<decltype(&IsWellKnownSid)>(kAdvapi, "IsWellKnownSid");
    if (get_ace == nullptr || equal_sid == nullptr || is_well_known == nullptr)
        return false;
    bool user_seen = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!get_ace(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return false;
        PSID trustee = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (equal_sid(trustee, user))
            user_seen = true;
        else if (!is_well_known(trustee, WinLocalSystemSid))
            return false;
    }
    return user_seen;
}
}  // namespace

SECURITY_ATTRIBUTES* private_directory_attributes()
{
    if (built)
        return &attributes;
    wchar_t sid[kSidTextCapacity];
    if (!current_user_sid_text(sid))
        return nullptr;
    // Protected DACL (P): nothing flows in from the parent folder. One ACE:
    // full file access (FA) for the user, inherited by every file (OI) and
    // directory (CI) below.
    wchar_t sddl[256];
    int n = swprintf(sddl, sizeof sddl / sizeof sddl[0], L"D:P(A;OICI;FA;;;%ls)", sid);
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

bool is_private_to_current_user(HANDLE object)
{
    auto object_security = system_function<decltype(&GetKernelObjectSecurity)>(kAdvapi, "GetKernelObjectSecurity");
    auto get_owner = system_function<decltype(&GetSecurityDescriptorOwner)>(kAdvapi, "GetSecurityDescriptorOwner");
    auto get_dacl = system_function<decltype(&GetSecurityDescriptorDacl)>(kAdvapi, "GetSecurityDescriptorDacl");
    auto equal_sid = system_function<decltype(&EqualSid)>(kAdvapi, "EqualSid");
    PSID user = current_user();
    if (object_security == nullptr || get_owner == nullptr || get_dacl == nullptr || equal_sid == nullptr ||
        user == nullptr)
        return false;
    // Ours are small: one that does not fit is not ours.
    alignas(8) unsigned char descriptor[4096];
    DWORD needed = 0;
    if (!object_security(object, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor,
                         sizeof descriptor, &needed))
        return false;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!get_owner(descriptor, &owner, &defaulted) || owner == nullptr || !equal_sid(owner, user))
        return false;
    BOOL present = FALSE;
    ACL* dacl = nullptr;
    // No DACL at all would grant everyone everything.
    if (!get_dacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr)
        return false;
    return grants_only_user(dacl, user);
}
