#include "runtime_env/current_user.h"

#include "base/system_library.h"

#include <winternl.h>

namespace {
using OpenProcessTokenFunction = NTSTATUS(NTAPI*)(HANDLE, ACCESS_MASK, HANDLE*);
using QueryTokenFunction = NTSTATUS(NTAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, void*, ULONG, ULONG*);
using SidToTextFunction = NTSTATUS(NTAPI*)(UNICODE_STRING*, PSID, BOOLEAN);
using CloseFunction = NTSTATUS(NTAPI*)(HANDLE);

}  // namespace

bool read_current_user(CurrentUser& out)
{
    auto open_token = system_function<OpenProcessTokenFunction>(kNtdll, "NtOpenProcessToken");
    auto query_token = system_function<QueryTokenFunction>(kNtdll, "NtQueryInformationToken");
    auto close = system_function<CloseFunction>(kNtdll, "NtClose");
    if (open_token == nullptr || query_token == nullptr || close == nullptr)
        return false;
    HANDLE token = nullptr;
    if (!nt_succeeded(open_token(GetCurrentProcess(), TOKEN_QUERY, &token)))
        return false;
    ULONG size = 0;
    const bool queried = nt_succeeded(query_token(token, TokenUser, out.bytes, sizeof out.bytes, &size));
    close(token);
    return queried;
}

PSID user_sid(CurrentUser& user)
{
    return reinterpret_cast<TOKEN_USER*>(user.bytes)->User.Sid;
}

bool current_user_sid_text(wchar_t* out)
{
    auto sid_to_text = system_function<SidToTextFunction>(kNtdll, "RtlConvertSidToUnicodeString");
    CurrentUser user;
    if (sid_to_text == nullptr || !read_current_user(user))
        return false;
    UNICODE_STRING text{0, static_cast<USHORT>((kSidTextCapacity - 1) * sizeof(wchar_t)), out};
    if (!nt_succeeded(sid_to_text(&text, user_sid(user), FALSE)))
        return false;
    out[text.Length / sizeof(wchar_t)] = L'\0';
    return true;
}
