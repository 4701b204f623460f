#include "run_directory/kept_strangers.h"

#include <cwchar>

namespace {
// Deeper folders than this count as strangers themselves.
constexpr int kMaxDepth = 64;
const wchar_t* const kRedirectingSuffixes[] = {L".local", L".manifest", L".config"};

KeptFolder folder;
wchar_t walk_path[kKeptPathCapacity];
wchar_t relative[kKeptPathCapacity];

bool has_suffix(const wchar_t* name, const wchar_t* suffix)
{
    const size_t length = wcslen(name);
    const size_t suffix_length = wcslen(suffix);
    return length >= suffix_length &&
           CompareStringOrdinal(name + length - suffix_length, -1, suffix, -1, TRUE) == CSTR_EQUAL;
}

bool redirects(const wchar_t* name)
{
    for (const wchar_t* suffix : kRedirectingSuffixes) {
        if (has_suffix(name, suffix))
            return true;
    }
    return false;
}

bool is_image(const wchar_t* path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return true;  // unreadable: cannot be told apart
    unsigned char start[2] = {0, 0};
    DWORD got = 0;
    const bool read = ReadFile(file, start, sizeof start, &got, nullptr) != FALSE;
    CloseHandle(file);
    return !read || (got == 2 && start[0] == 'M' && start[1] == 'Z');
}

// Walks the folder at `relative` (length `length`, 0 for the root).
bool walk(const KeptList& list, size_t length, int depth, wchar_t* found)
{
    if (!make_kept_path(walk_path, folder.path, length > 0 ? relative : nullptr))
        return false;
    const size_t walk_length = wcslen(walk_path);
    if (walk_length + 3 > kKeptPathCapacity)
        return false;
    wmemcpy(walk_path + walk_length, L"\\*", 3);
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(walk_path, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool strange = false;
    do {
        const wchar_t* name = entry.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0)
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
            if (length == 0 && !directory && CompareStringOrdinal(name, -1, kKeptRecordName, -1, TRUE) == CSTR_EQUAL)
                continue;
            if (link)
                strange = true;
            else if (directory)
                strange = redirects(name) || depth >= kMaxDepth || what_is_below(folder, relative) != Below::folder ||
                          walk(list, at + name_length, depth + 1, found);
            else if (find_kept_file(list, relative) < 0)
                strange = redirects(name) || !make_kept_path(walk_path, folder.path, relative) || is_image(walk_path);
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
