#include "run_directory/kept_strangers.h"

#include "run_directory/kept_user_copy.h"

#include <cwchar>

namespace {
// Extensions of what the loader maps as a module.
const wchar_t* const kModuleExtensions[] = {L".dll", L".exe", L".sys", L".drv", L".ocx",
                                            L".cpl", L".scr", L".pyd", L".efi", L".mui"};
// What is read beside a module when it is loaded.
const wchar_t* const kBesideModule[] = {L".manifest", L".config"};
const wchar_t kRedirection[] = L".local";

KeptFolder folder;
wchar_t walk_path[kKeptPathCapacity];
wchar_t relative[kKeptPathCapacity];
wchar_t stem[kKeptPathCapacity];

bool has_suffix(const wchar_t* name, size_t length, const wchar_t* suffix)
{
    const size_t suffix_length = wcslen(suffix);
    return length >= suffix_length &&
           CompareStringOrdinal(name + length - suffix_length, static_cast<int>(suffix_length), suffix, -1, TRUE) ==
               CSTR_EQUAL;
}

bool named_like_module(const wchar_t* name, size_t length)
{
    for (const wchar_t* extension : kModuleExtensions) {
        if (has_suffix(name, length, extension))
            return true;
    }
    return false;
}

// `name` in the folder at `relative` (length `at`, its "\" included)
// redirects a load: "<x>.local", or "<module>.manifest" and
// "<module>.config" where the module is named like one or is a file there.
bool redirects(const wchar_t* name, size_t at)
{
    const size_t length = wcslen(name);
    if (has_suffix(name, length, kRedirection))
        return true;
    for (const wchar_t* suffix : kBesideModule) {
        if (!has_suffix(name, length, suffix))
            continue;
        const size_t stem_length = length - wcslen(suffix);
        if (named_like_module(name, stem_length))
            return true;
        wmemcpy(stem, relative, at);
        wmemcpy(stem + at, name, stem_length);
        stem[at + stem_length] = L'\0';
        if (stem_length > 0 && what_is_below(folder, stem) == Below::other)
            return true;  // a file (or what cannot be told from one) of that name
    }
    return false;
}

// True for an image, or for a file named like a module that cannot be read.
bool is_image(const wchar_t* path, bool module_name)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return module_name;  // held or locked: the application's, unless it could be a module
    unsigned char start[2] = {0, 0};
    DWORD got = 0;
    const bool read = ReadFile(file, start, sizeof start, &got, nullptr) != FALSE;
    CloseHandle(file);
    return read ? got == 2 && start[0] == 'M' && start[1] == 'Z' : module_name;
}

// Walks the payload folder at `relative` (length `length`, 0 for the root).
bool walk(const KeptList& list, size_t length, int depth, wchar_t* found)
{
    if (!make_listing_pattern(walk_path, folder.path, length > 0 ? relative : nullptr))
        return false;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(walk_path, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool strange = false;
    do {
        const wchar_t* name = entry.cFileName;
        if (is_dot_entry(name))
            continue;
        const size_t name_length = wcslen(name);
        if (length + 1 + name_length + 1 > kKeptPathCapacity) {
            strange = true;  // cannot be named: cannot be checked
        } else {
            if (length > 0)
                relative[length] = L'\\';
            const size_t at = length > 0 ? length + 1 : 0;
            wmemcpy(relative + at, name, name_length + 1);
            const bool directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            const bool payload_folder = directory && kept_list_holds_folder(list, relative);
            if (length == 0 && !directory && CompareStringOrdinal(name, -1, kKeptRecordName, -1, TRUE) == CSTR_EQUAL)
                continue;
            if (find_kept_file(list, relative) >= 0 || (!directory && is_user_copy_name(name)))
                ;  // the payload's (compared with the record), or the user's copy of it
            else if (link)
                strange = payload_folder || redirects(name, at) || named_like_module(name, name_length);
            else if (directory)
                strange = redirects(name, at) ||
                          (payload_folder &&
                           (depth >= kKeptMaxDepth || what_is_below(folder, relative) != Below::folder ||
                            walk(list, at + name_length, depth + 1, found)));
            else
                strange = redirects(name, at) || !make_kept_path(walk_path, folder.path, relative) ||
                          is_image(walk_path, named_like_module(name, name_length));
            if (strange && found[0] == L'\0')
                wmemcpy(found, relative, at + name_length + 1);
            relative[length] = L'\0';
        }
    } while (!strange && FindNextFileW(search, &entry));
    FindClose(search);
    return strange;
}
}  // namespace

bool find_loadable_stranger(const KeptList& list, const wchar_t* directory, wchar_t* found)
{
    found[0] = L'\0';
    if (!read_kept_folder(directory, folder)) {
        wmemcpy(found, L".", 2);
        return true;
    }
    relative[0] = L'\0';
    return walk(list, 0, 0, found);
}
