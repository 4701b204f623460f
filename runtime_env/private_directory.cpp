#include "runtime_env/private_directory.h"

#include "base/system_library.h"
#include "runtime_env/current_user.h"

#include <winternl.h>

// Everything here goes through NTDLL, which every process has: no library
// is loaded for it, so that neither a start that makes directories nor one
// that checks a kept folder pays for ADVAPI32's load.

namespace {
using QuerySecurityFunction = NTSTATUS(NTAPI*)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, ULONG, ULONG*);
using GetOwnerFunction = NTSTATUS(NTAPI*)(PSECURITY_DESCRIPTOR, PSID*, BOOLEAN*);
using GetDaclFunction = NTSTATUS(NTAPI*)(PSECURITY_DESCRIPTOR, BOOLEAN*, ACL**, BOOLEAN*);
using GetAceFunction = NTSTATUS(NTAPI*)(ACL*, ULONG, void**);
using EqualSidFunction = BOOLEAN(NTAPI*)(PSID, PSID);
using LengthSidFunction = ULONG(NTAPI*)(PSID);
using CreateDescriptorFunction = NTSTATUS(NTAPI*)(PSECURITY_DESCRIPTOR, ULONG);
using CreateAclFunction = NTSTATUS(NTAPI*)(ACL*, ULONG, ULONG);
using AddAllowedAceFunction = NTSTATUS(NTAPI*)(ACL*, ULONG, ULONG, ACCESS_MASK, PSID);
using SetDaclFunction = NTSTATUS(NTAPI*)(PSECURITY_DESCRIPTOR, BOOLEAN, ACL*, BOOLEAN);
using SetControlFunction = NTSTATUS(NTAPI*)(PSECURITY_DESCRIPTOR, SECURITY_DESCRIPTOR_CONTROL,
                                            SECURITY_DESCRIPTOR_CONTROL);

// The system account, S-1-5-18.
SID local_system{SID_REVISION, 1, {SECURITY_NT_AUTHORITY}, {SECURITY_LOCAL_SYSTEM_RID}};

// The NTDLL functions of descriptors and rules, found once; null when one
// of them cannot be found.
struct SecurityFunctions {
    QuerySecurityFunction query_security;
    GetOwnerFunction get_owner;
    GetDaclFunction get_dacl;
    GetAceFunction get_ace;
    EqualSidFunction equal_sid;
    LengthSidFunction length_sid;
    CreateDescriptorFunction create_descriptor;
    CreateAclFunction create_acl;
    AddAllowedAceFunction add_allowed;
    SetDaclFunction set_dacl;
    SetControlFunction set_control;
};

template <typename Function>
bool find(Function& slot, const char* name)
{
    slot = system_function<Function>(kNtdll, name);
    return slot != nullptr;
}

const SecurityFunctions* security_functions()
{
    static SecurityFunctions f;
    static const bool found =
        find(f.query_security, "NtQuerySecurityObject") && find(f.get_owner, "RtlGetOwnerSecurityDescriptor") &&
        find(f.get_dacl, "RtlGetDaclSecurityDescriptor") && find(f.get_ace, "RtlGetAce") &&
        find(f.equal_sid, "RtlEqualSid") && find(f.length_sid, "RtlLengthSid") &&
        find(f.create_descriptor, "RtlCreateSecurityDescriptor") && find(f.create_acl, "RtlCreateAcl") &&
        find(f.add_allowed, "RtlAddAccessAllowedAceEx") && find(f.set_dacl, "RtlSetDaclSecurityDescriptor") &&
        find(f.set_control, "RtlSetControlSecurityDescriptor");
    return found ? &f : nullptr;
}

SECURITY_ATTRIBUTES attributes;
SECURITY_DESCRIPTOR descriptor;
alignas(8) unsigned char acl_bytes[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
bool built;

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
bool grants_only_user(const SecurityFunctions& f, ACL* dacl, PSID user)
{
    bool user_seen = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!nt_succeeded(f.get_ace(dacl, i, &ace)) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return false;
        PSID trustee = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (f.equal_sid(trustee, user))
            user_seen = true;
        else if (!f.equal_sid(trustee, &local_system))
            return false;
    }
    return user_seen;
}
}  // namespace

SECURITY_ATTRIBUTES* private_directory_attributes()
{
    if (built)
        return &attributes;
    const SecurityFunctions* f = security_functions();
    PSID user = current_user();
    if (f == nullptr || user == nullptr)
        return nullptr;
    // One rule: full file access for the user, inherited by every file and
    // directory below; protected, so that nothing flows in from the folder
    // around it.
    ACL* acl = reinterpret_cast<ACL*>(acl_bytes);
    const ULONG acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + f->length_sid(user);
    if (acl_size > sizeof acl_bytes || !nt_succeeded(f->create_descriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) ||
        !nt_succeeded(f->create_acl(acl, acl_size, ACL_REVISION)) ||
        !nt_succeeded(
            f->add_allowed(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, user)) ||
        !nt_succeeded(f->set_dacl(&descriptor, TRUE, acl, FALSE)) ||
        !nt_succeeded(f->set_control(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)))
        return nullptr;
    // Kept for the life of the process.
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = FALSE;
    built = true;
    return &attributes;
}

bool is_private_to_current_user(HANDLE object)
{
    const SecurityFunctions* f = security_functions();
    PSID user = current_user();
    if (f == nullptr || user == nullptr)
        return false;
    // Ours are small: one that does not fit is not ours.
    alignas(8) unsigned char object_descriptor[4096];
    ULONG needed = 0;
    if (!nt_succeeded(f->query_security(object, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        object_descriptor, sizeof object_descriptor, &needed)))
        return false;
    PSID owner = nullptr;
    BOOLEAN defaulted = FALSE;
    if (!nt_succeeded(f->get_owner(object_descriptor, &owner, &defaulted)) || owner == nullptr ||
        !f->equal_sid(owner, user))
        return false;
    BOOLEAN present = FALSE;
    ACL* dacl = nullptr;
    // No DACL at all would grant everyone everything.
    if (!nt_succeeded(f->get_dacl(object_descriptor, &present, &dacl, &defaulted)) || !present || dacl == nullptr)
        return false;
    return grants_only_user(*f, dacl, user);
}
