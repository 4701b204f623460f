#include "runtime_env/executable_identity.h"
#include "runtime_env/executable_identity_test_hooks.h"

#include "base/fixed_buffer.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {
constexpr size_t kOwnPathCapacity = 4097;

wchar_t resolved_cache[kOwnPathCapacity];
wchar_t plain_cache[kOwnPathCapacity];

using GetFinalPathFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

// Removes `count` units from the front of path, terminator moved along.
void drop_front(wchar_t* path, size_t count)
{
    memmove(path, path + count, (wcslen(path + count) + 1) * sizeof(wchar_t));
}
}  // namespace

const wchar_t* own_executable_path(bool resolve)
{
    wchar_t* cache = resolve ? resolved_cache : plain_cache;
    if (cache[0] != L'\0')
        return cache;
    if (GetModuleFileNameW(nullptr, cache, kOwnPathCapacity) == 0)
        cache[0] = L'\0';
    if (resolve) {
        canonicalize_executable_path(cache, kOwnPathCapacity);
    } else {
        terminated_length(cache, kOwnPathCapacity);
        shorten_directory_part(cache, kOwnPathCapacity);
    }
    return cache;
}

void canonicalize_executable_path(wchar_t* path, size_t capacity)
{
    terminated_length(path, capacity);
    // Access 0: the handle only serves to ask the system for the final path.
    HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        // Looked up on every call: older systems do not have it.
        HMODULE kernel = GetModuleHandleA("Kernel32.dll");
        auto get_final_path = kernel == nullptr ? nullptr
            : reinterpret_cast<GetFinalPathFn>(
                  reinterpret_cast<void*>(GetProcAddress(kernel, "GetFinalPathNameByHandleW")));
        if (get_final_path != nullptr) {
            DWORD result = get_final_path(file, path, static_cast<DWORD>(capacity), 0);
            CloseHandle(file);
            // Too small a buffer: the call answers the size it needs, terminator included.
            if (result > capacity - 1)
                abort();
        } else {
            CloseHandle(file);
        }
        strip_extended_prefix(path, capacity);
    }
    shorten_directory_part(path, capacity);
}

void strip_extended_prefix(wchar_t* path, size_t capacity)
{
    terminated_length(path, capacity);
    if (wcsncmp(path, L"\\\\?\\", 4) == 0 && path[4] != L'\0' && path[5] == L':')
        drop_front(path, 4);
    if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
        drop_front(path, 6);
        path[0] = L'\\';
    }
}

void shorten_directory_part(wchar_t* path, size_t capacity)
{
    wchar_t* last_backslash = wcsrchr(path, L'\\');
    wchar_t* last_component = nullptr;
    if (last_backslash != nullptr) {
        last_component = _wcsdup(last_backslash + 1);
        if (last_component == nullptr)
            abort();
        *last_backslash = L'\0';
    }

    DWORD needed = GetShortPathNameW(path, nullptr, 0);
    wchar_t* short_path = nullptr;
    DWORD written = 0;
    if (needed != 0) {
        short_path = static_cast<wchar_t*>(malloc((static_cast<size_t>(needed) + 1) * sizeof(wchar_t)));
        if (short_path == nullptr)
            abort();
        written = GetShortPathNameW(path, short_path, needed);
        if (written > needed)
            abort();
    }
    if (written == 0) {
        // No short form to give (the path does not exist, or vanished between
        // the two calls): the path stays as it was.
        if (last_backslash != nullptr)
            *last_backslash = L'\\';
        free(short_path);
        free(last_component);
        return;
    }
    copy_bounded(path, capacity, short_path);
    free(short_path);
    if (last_component != nullptr) {
        append_bounded(path, capacity, L"\\");
        append_bounded(path, capacity, last_component);
        free(last_component);
    }
}
