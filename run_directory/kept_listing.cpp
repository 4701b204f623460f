#include "run_directory/kept_listing.h"

#include "run_directory/kept_paths.h"

#include <cstdlib>
#include <cwchar>

namespace {
// Folders below the directory deeper than kKeptMaxDepth are refused
// rather than walked.

struct Walk {
    wchar_t path[kKeptPathCapacity];
    size_t root_length;  // of the directory's path, without a final "\"
    KeptList* list;
};

// Lists the folder at walk.path (length `length`) and what lies below it.
bool walk_folder(Walk& walk, size_t length, int depth)
{
    if (depth > kKeptMaxDepth || length + 3 > kKeptPathCapacity)
        return false;
    wmemcpy(walk.path + length, L"\\*", 3);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(walk.path, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0)
            continue;
        const size_t name_length = wcslen(found.cFileName);
        // The directory was made by this run just now: anything but plain
        // files and folders means it is not what was unpacked.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            length + 1 + name_length + 1 > kKeptPathCapacity) {
            ok = false;
            break;
        }
        walk.path[length] = L'\\';
        wmemcpy(walk.path + length + 1, found.cFileName, name_length + 1);
        const wchar_t* relative = walk.path + walk.root_length + 1;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            ok = walk_folder(walk, length + 1 + name_length, depth + 1);
        else
            ok = add_kept_file(*walk.list, relative, wcslen(relative), kept_size_value(found.nFileSizeHigh, found.nFileSizeLow),
                          kept_time_value(found.ftLastWriteTime), 0);
    } while (ok && FindNextFileW(search, &found));
    FindClose(search);
    return ok;
}
}  // namespace

bool list_payload_files(const wchar_t* directory, KeptList& list)
{
    free_kept_list(list);
    auto* walk = static_cast<Walk*>(calloc(1, sizeof(Walk)));
    if (walk == nullptr)
        return false;
    walk->list = &list;
    bool ok = make_kept_path(walk->path, directory, nullptr);
    if (ok) {
        walk->root_length = wcslen(walk->path);
        ok = walk_folder(*walk, walk->root_length, 0) && sort_kept_list(list);
    }
    free(walk);
    if (!ok)
        free_kept_list(list);
    return ok;
}
