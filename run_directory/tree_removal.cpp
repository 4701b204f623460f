// Depth-first removal with an explicit stack: a tree as deep as the longest
// path costs no call-stack depth. Every entry is opened without following a
// link, checked, and deleted through that same handle, so what is checked
// is what goes (a directory is checked again when it is empty: no handle
// of ours stays open on it while it is listed, since Wine's listing shares
// no delete access). A listing may end early once entries go under it, as
// Wine's does: a directory is listed again for as long as a listing removed
// anything.
// - an entry that the handle shows as a link (a reparse point whose tag
//   names another place: symbolic link, junction) is the link itself: it is
//   deleted as such and never entered; other reparse points (placeholders,
//   deduplicated files) are files and folders like any other;
// - any other entry must be what its place in the tree says: on the run
//   directory's volume, under the name that the run directory's own name
//   and the names walked give it. Otherwise it is a link that the system
//   does not show as one (Wine opens the target of a Unix symbolic link
//   whatever the flags say, and deleting through that handle would delete
//   the target): it stays. The names come from the handle itself (its
//   final path would do, but Wine gives none past MAX_PATH).
#include "run_directory/tree_removal.h"

#include "run_directory/entry_identity.h"

#include <windows.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {
// Every component adds at least a separator and one unit.
constexpr size_t kMaxDepth = kExtendedPathCapacity / 2;

// A directory is listed again while its last listing removed something
// (a listing may end early when entries go under it), at most this often:
// an entry whose deletion stays pending (another handle keeps it; under
// Wine it can even be opened and marked again) is listed each time.
constexpr int kMaxListings = 8;

struct Level {
    HANDLE search;       // INVALID_HANDLE_VALUE until a listing has begun
    size_t path_length;  // of the directory's path in both path buffers
    size_t expected_length;
    bool removed_any;    // by the current listing
    int listings;        // begun so far
};

enum class Outcome { removed, kept, directory_to_list };

struct Removal {
    wchar_t path[kExtendedPathCapacity];      // the path walked
    wchar_t expected[kExtendedPathCapacity];  // the name on its volume it must have
    VolumeName actual;                        // the name on its volume it has
    DWORD volume;                             // the run directory's volume serial number
    Level levels[kMaxDepth];
};

// True when the handle is the entry that removal.expected names.
bool is_expected_entry(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info, Removal& removal)
{
    return info.dwVolumeSerialNumber == removal.volume && read_name_on_volume(handle, removal.actual) &&
           CompareStringOrdinal(removal.actual.name, static_cast<int>(removal.actual.length), removal.expected, -1,
                                TRUE) == CSTR_EQUAL;
}

bool append(wchar_t* buffer, size_t length, const wchar_t* name)
{
    size_t name_length = wcslen(name);
    if (length + 1 + name_length + 1 > kExtendedPathCapacity)
        return false;
    buffer[length] = L'\\';
    memcpy(buffer + length + 1, name, (name_length + 1) * sizeof(wchar_t));
    return true;
}

// Opens an entry itself, never the target of a link; other openers may keep
// everything. With `to_delete`, also with the rights to change its
// attributes and delete it. A directory that is only to be listed is
// opened without them: Wine lists a directory without sharing delete
// access, so a handle with it would stop another clean-up's listing (two
// may run at once), and such a listing would stop this open.
HANDLE open_entry(const wchar_t* path, bool to_delete)
{
    const DWORD access = to_delete ? DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES : FILE_READ_ATTRIBUTES;
    return CreateFileW(path, access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool set_attributes(HANDLE handle, DWORD attributes)
{
    FILE_BASIC_INFO basic{};  // zero times: left as they are
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

// Marks the entry for deletion and closes the handle: the entry goes with
// the last handle. A read-only entry is made writable first; when the file
// has other names (hard links) it keeps its attribute under them.
Outcome delete_and_close(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info)
{
    const DWORD attributes = info.dwFileAttributes;
    const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only)
        set_attributes(handle, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool marked = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    if (read_only && info.nNumberOfLinks > 1)
        set_attributes(handle, attributes);
    CloseHandle(handle);
    return marked ? Outcome::removed : Outcome::kept;
}

bool is_dot_or_dot_dot(const wchar_t* name)
{
    return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

// The next entry of the directory on top of the stack, or false when its
// listing is done.
bool next_entry(Removal& removal, Level& level, WIN32_FIND_DATAW& found)
{
    if (level.search == INVALID_HANDLE_VALUE) {
        ++level.listings;
        removal.path[level.path_length] = L'\0';
        if (!append(removal.path, level.path_length, L"*"))
            return false;
        level.search = FindFirstFileExW(removal.path, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                        FIND_FIRST_EX_LARGE_FETCH);
        removal.path[level.path_length] = L'\0';
        return level.search != INVALID_HANDLE_VALUE;
    }
    return FindNextFileW(level.search, &found) != FALSE;
}

// Opens the entry at removal.path and deletes it when it is a link, or a
// file where removal.expected says it must be. A directory there is deleted
// only once `listed` (what could not be emptied out of it keeps it); before
// that it is to be listed.
Outcome delete_if_checked(Removal& removal, bool listed, DWORD found_attributes, DWORD found_tag)
{
    // A directory as the listing shows it is opened to be listed first.
    const bool to_list = !listed && (found_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                         !is_link(found_attributes, found_tag);
    HANDLE entry = open_entry(removal.path, !to_list);
    if (entry == INVALID_HANDLE_VALUE)
        return Outcome::kept;  // held open without delete sharing, or already gone
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(entry, &info)) {
        CloseHandle(entry);
        return Outcome::kept;
    }
    if (is_link(entry, info.dwFileAttributes))
        return delete_and_close(entry, info);
    if (!is_expected_entry(entry, info, removal)) {
        CloseHandle(entry);
        return Outcome::kept;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !listed) {
        CloseHandle(entry);
        return Outcome::directory_to_list;
    }
    if (to_list) {
        // Listed as a directory, a file now: not what was checked for.
        CloseHandle(entry);
        return Outcome::kept;
    }
    return delete_and_close(entry, info);
}

Level level_for(const Removal& removal)
{
    return Level{INVALID_HANDLE_VALUE, wcslen(removal.path), wcslen(removal.expected), false, 0};
}

void remove_with(Removal& removal, const wchar_t* directory, const wchar_t* name_on_volume)
{
    if (!make_extended_path(removal.path, kExtendedPathCapacity, directory))
        return;
    HANDLE root = open_entry(removal.path, false);
    if (root == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(root, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // Not a directory (any more): nothing of this run's to remove.
        CloseHandle(root);
        return;
    }
    if (is_link(root, info.dwFileAttributes)) {
        // The run directory's name now holds a link: only the link goes.
        CloseHandle(root);
        HANDLE link = open_entry(removal.path, true);
        if (link == INVALID_HANDLE_VALUE)
            return;
        if (GetFileInformationByHandle(link, &info) && is_link(link, info.dwFileAttributes))
            delete_and_close(link, info);
        else
            CloseHandle(link);
        return;
    }
    const bool known = read_name_on_volume(root, removal.actual);
    CloseHandle(root);
    if (!known || removal.actual.length >= kExtendedPathCapacity)
        return;
    if (name_on_volume != nullptr && CompareStringOrdinal(removal.actual.name, static_cast<int>(removal.actual.length),
                                                          name_on_volume, -1, TRUE) != CSTR_EQUAL)
        return;
    memcpy(removal.expected, removal.actual.name, (removal.actual.length + 1) * sizeof(wchar_t));
    removal.volume = info.dwVolumeSerialNumber;

    size_t depth = 0;
    removal.levels[depth++] = level_for(removal);
    while (depth > 0) {
        Level& level = removal.levels[depth - 1];
        WIN32_FIND_DATAW found;
        if (!next_entry(removal, level, found)) {
            if (level.search != INVALID_HANDLE_VALUE)
                FindClose(level.search);
            level.search = INVALID_HANDLE_VALUE;
            removal.path[level.path_length] = L'\0';
            removal.expected[level.expected_length] = L'\0';
            if (level.removed_any && level.listings < kMaxListings) {
                level.removed_any = false;
                continue;  // listed again: the listing may have ended early
            }
            // Nothing more goes: the directory goes if it is empty now.
            const Outcome outcome = delete_if_checked(removal, true, 0, 0);
            --depth;
            if (depth > 0 && outcome == Outcome::removed)
                removal.levels[depth - 1].removed_any = true;
            continue;
        }
        if (is_dot_or_dot_dot(found.cFileName))
            continue;
        if (!append(removal.path, level.path_length, found.cFileName) ||
            !append(removal.expected, level.expected_length, found.cFileName))
            continue;

        // Files and links go at once; a directory is entered, and goes once
        // its listings are done.
        // dwReserved0 holds the reparse tag of a reparse point.
        const Outcome outcome = delete_if_checked(removal, false, found.dwFileAttributes, found.dwReserved0);
        if (outcome == Outcome::removed)
            level.removed_any = true;
        else if (outcome == Outcome::directory_to_list && depth < kMaxDepth)
            removal.levels[depth++] = level_for(removal);
    }
}
}  // namespace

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

void remove_directory_tree(const wchar_t* directory, const wchar_t* name_on_volume)
{
    // Far too large for a stack: the handler's thread runs this too.
    auto* removal = static_cast<Removal*>(malloc(sizeof(Removal)));
    if (removal == nullptr)
        return;
    remove_with(*removal, directory, name_on_volume);
    free(removal);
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

bool remove_directory_tree_patiently(const wchar_t* directory)
{
    constexpr int kAttempts = 20;
    constexpr DWORD kPauseMs = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0)
            Sleep(kPauseMs);
        remove_directory_tree(directory);
        if (!directory_exists(directory))
            return true;
    }
    return false;
}
