#include "runtime_env/ansi_safe_path.h"
#include "runtime_env/ansi_safe_path_test_hooks.h"

#include "base/fixed_buffer.h"
#include "base/trace.h"

#include <windows.h>

#include <cwchar>

namespace {
constexpr size_t kPathCapacity = 4096;

// The length of the part of `path` that no short name can change: "C:\",
// "\\?\C:\", or a share's "\\server\share\" (with or without "\\?\UNC\").
size_t root_length(const wchar_t* path)
{
    size_t at = 0;
    if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0)
        at = 8;
    else if (wcsncmp(path, L"\\\\?\\", 4) == 0 || wcsncmp(path, L"\\\\.\\", 4) == 0)
        at = 4;
    else if (path[0] == L'\\' && path[1] == L'\\')
        at = 2;
    if (at != 4 && at != 0) {
        // The server's and the share's names.
        for (int part = 0; part < 2; ++part) {
            while (path[at] != L'\0' && path[at] != L'\\')
                ++at;
            if (path[at] == L'\\')
                ++at;
        }
        return at;
    }
    if (path[at] != L'\0' && path[at + 1] == L':' && path[at + 2] == L'\\')
        return at + 3;
    return at;
}
}  // namespace

bool ansi_code_page_holds(const wchar_t* text, size_t length)
{
    if (length == 0)
        return true;
    const UINT code_page = GetACP();
    // UTF-8 as the ANSI code page holds everything but lone surrogates,
    // and takes no flags for the question.
    if (code_page == CP_UTF8)
        return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0,
                                   nullptr, nullptr) > 0;
    BOOL used_default = FALSE;
    const int size = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, &used_default);
    return size > 0 && !used_default;
}

void make_ansi_safe(wchar_t* path, size_t capacity)
{
    const size_t length = wcslen(path);
    if (ansi_code_page_holds(path, length))
        return;
    // Built folder by folder: a short name is asked for on the path made
    // so far, whose folders exist.
    wchar_t safe[kPathCapacity];
    wchar_t short_form[kPathCapacity];
    const size_t root = root_length(path);
    if (root >= kPathCapacity || !ansi_code_page_holds(path, root)) {
        trace(L"run directory %ls: the ANSI code page %u cannot hold its volume's name; programs that open files "
              L"by ANSI names cannot open its files (an ASCII --run-base avoids that)",
              path, GetACP());
        return;
    }
    wmemcpy(safe, path, root);
    size_t used = root;
    safe[used] = L'\0';
    for (size_t at = root; at < length;) {
        size_t end = at;
        while (end < length && path[end] != L'\\')
            ++end;
        const size_t part = end - at;
        if (used + part + 2 > kPathCapacity)
            return;
        wmemcpy(safe + used, path + at, part);
        safe[used + part] = L'\0';
        if (!ansi_code_page_holds(path + at, part)) {
            const DWORD short_length = GetShortPathNameW(safe, short_form, kPathCapacity);
            const wchar_t* name = short_length > 0 && short_length < kPathCapacity ? wcsrchr(short_form, L'\\')
                                                                                    : nullptr;
            if (name == nullptr || !ansi_code_page_holds(name + 1, wcslen(name + 1))) {
                trace(L"run directory %ls: the ANSI code page %u cannot hold \"%.*ls\", which has no short name "
                      L"that it holds; programs that open files by ANSI names cannot open its files (an ASCII "
                      L"--run-base avoids that)",
                      path, GetACP(), static_cast<int>(part), path + at);
                return;
            }
            copy_bounded(safe + used, kPathCapacity - used, name + 1);
        }
        used = wcslen(safe);
        if (end < length) {
            safe[used++] = L'\\';
            safe[used] = L'\0';
        }
        at = end + 1;
    }
    trace(L"run directory %ls: the ANSI code page %u cannot hold it: using %ls, with short names", path, GetACP(),
          safe);
    copy_bounded(path, capacity, safe);
}
