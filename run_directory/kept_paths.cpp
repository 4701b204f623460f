#include "run_directory/kept_paths.h"

#include "base/extended_path.h"

#include <cwchar>

namespace {
wchar_t opened_path[kKeptPathCapacity];
wchar_t expected_name[kExtendedPathCapacity + kKeptPathCapacity];
VolumeName found_name;
}  // namespace

bool make_kept_path(wchar_t* out, const wchar_t* directory, const wchar_t* relative)
{
    if (!make_extended_path(out, kKeptPathCapacity, directory))
        return false;
    if (relative == nullptr || relative[0] == L'\0')
        return true;
    const size_t length = wcslen(out);
    const size_t relative_length = wcslen(relative);
    if (length + 1 + relative_length + 1 > kKeptPathCapacity)
        return false;
    out[length] = L'\\';
    wmemcpy(out + length + 1, relative, relative_length + 1);
    return true;
}

bool make_listing_pattern(wchar_t* out, const wchar_t* directory, const wchar_t* relative)
{
    if (!make_kept_path(out, directory, relative))
        return false;
    const size_t length = wcslen(out);
    if (length + 3 > kKeptPathCapacity)
        return false;
    wmemcpy(out + length, L"\\*", 3);
    return true;
}

bool is_dot_entry(const wchar_t* name)
{
    return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

const wchar_t* last_component(const wchar_t* path)
{
    const wchar_t* last = wcsrchr(path, L'\\');
    return last != nullptr ? last + 1 : path;
}

bool read_kept_folder(const wchar_t* path, KeptFolder& folder)
{
    folder.path = path;
    if (!make_kept_path(opened_path, path, nullptr))
        return false;
    HANDLE handle = CreateFileW(opened_path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool plain = read_folder_on_volume(handle, info, folder.name) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                       !is_link(handle, info.dwFileAttributes);
    CloseHandle(handle);
    folder.volume = info.dwVolumeSerialNumber;
    return plain;
}

HANDLE open_below(const KeptFolder& folder, const wchar_t* relative, DWORD access, BY_HANDLE_FILE_INFORMATION& info)
{
    const size_t name_length = folder.name.length;
    const size_t relative_length = wcslen(relative);
    if (!make_kept_path(opened_path, folder.path, relative) ||
        name_length + 1 + relative_length + 1 > sizeof expected_name / sizeof expected_name[0]) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    wmemcpy(expected_name, folder.name.name, name_length);
    expected_name[name_length] = L'\\';
    wmemcpy(expected_name + name_length + 1, relative, relative_length + 1);
    HANDLE handle = CreateFileW(opened_path, access, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return handle;
    if (!GetFileInformationByHandle(handle, &info) ||
        !lies_at(handle, info, folder.volume, expected_name, found_name)) {
        CloseHandle(handle);
        SetLastError(ERROR_BAD_PATHNAME);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

Below what_is_below(const KeptFolder& folder, const wchar_t* relative)
{
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE found = open_below(folder, relative, FILE_READ_ATTRIBUTES, info);
    if (found == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Below::missing : Below::other;
    }
    const bool plain = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !is_link(found, info.dwFileAttributes);
    CloseHandle(found);
    if (!plain)
        SetLastError(ERROR_DIRECTORY);
    return plain ? Below::folder : Below::other;
}
