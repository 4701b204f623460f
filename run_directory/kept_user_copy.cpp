#include "run_directory/kept_user_copy.h"

#include "base/reporters.h"
#include "base/trace.h"

#include <cstdio>
#include <cwchar>

namespace {
constexpr unsigned kMaxCopies = 99;
wchar_t said_file[kKeptPathCapacity];
wchar_t said_copy[kKeptPathCapacity];
}  // namespace

bool is_user_copy_name(const wchar_t* name)
{
    const wchar_t* at = nullptr;
    for (const wchar_t* p = wcsstr(name, kUserCopySuffix); p != nullptr; p = wcsstr(p + 1, kUserCopySuffix))
        at = p;
    if (at == nullptr)
        return false;
    const wchar_t* rest = at + wcslen(kUserCopySuffix);
    if (*rest == L'\0')
        return true;
    if (*rest != L'-' || rest[1] == L'\0')
        return false;
    for (++rest; *rest != L'\0'; ++rest) {
        if (*rest < L'0' || *rest > L'9')
            return false;
    }
    return true;
}

bool user_copy_path(const wchar_t* relative, unsigned number, wchar_t* out)
{
    if (number < 1 || number > kMaxCopies)
        return false;
    const int written = number == 1 ? swprintf(out, kKeptPathCapacity, L"%ls%ls", relative, kUserCopySuffix)
                                    : swprintf(out, kKeptPathCapacity, L"%ls%ls-%u", relative, kUserCopySuffix, number);
    return written >= 0;
}

bool free_user_copy_path(const KeptFolder& folder, const wchar_t* relative, wchar_t* out)
{
    for (unsigned n = 1; user_copy_path(relative, n, out); ++n) {
        if (what_is_below(folder, out) == Below::missing)
            return true;
    }
    return false;
}

void say_user_copy_kept(const wchar_t* directory, const wchar_t* relative, const wchar_t* copy)
{
    if (swprintf(said_file, kKeptPathCapacity, L"%ls\\%ls", directory, relative) < 0 ||
        swprintf(said_copy, kKeptPathCapacity, L"%ls\\%ls", directory, copy) < 0)
        return;
    trace(L"kept file %ls: changed by the user; the changed copy is kept as %ls", said_file, said_copy);
    warn_user_copy_kept(said_file, said_copy);
}
