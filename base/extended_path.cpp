#include "base/extended_path.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

bool make_extended_path(wchar_t* out, size_t capacity, const wchar_t* path)
{
    const wchar_t* prefix = L"\\\\?\\";
    const wchar_t* rest = path;
    if (wcsncmp(path, L"\\\\?\\", 4) == 0 || wcsncmp(path, L"\\\\.\\", 4) == 0) {
        prefix = L"";
    } else if (wcsncmp(path, L"\\\\", 2) == 0) {
        prefix = L"\\\\?\\UNC\\";
        rest = path + 2;
    }
    size_t prefix_length = wcslen(prefix);
    size_t rest_length = wcslen(rest);
    if (prefix_length + rest_length + 1 > capacity)
        return false;
    memcpy(out, prefix, prefix_length * sizeof(wchar_t));
    memcpy(out + prefix_length, rest, (rest_length + 1) * sizeof(wchar_t));
    return true;
}

bool directory_exists(const wchar_t* directory)
{
    wchar_t* extended = static_cast<wchar_t*>(malloc(kExtendedPathCapacity * sizeof(wchar_t)));
    if (extended == nullptr)
        return true;  // cannot tell: keep trying as if it were there
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    if (make_extended_path(extended, kExtendedPathCapacity, directory))
        attributes = GetFileAttributesW(extended);
    free(extended);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
