// Taking apart the kept directories of older versions of the same
// program. A folder is touched only when its record names it, names this
// program's identity and a version no newer than this launcher's (a start
// of an older version leaves a newer one alone), and no run holds it (its
// record open with delete access, which no holder shares, and locked
// exclusively); and of it only what its record lists goes: the payload's
// files as they were unpacked, the folders they made once empty, and the
// record, last. What the application wrote there, and each payload file
// that no longer is as recorded (the user's), is carried into this run's
// kept directory, folder by folder, merged into the folders that are there
// already; a changed payload file whose name this payload ships is kept
// beside it (kept_user_copy.h). An application's file whose name this
// payload uses stays, and the start says so. A folder named like a kept
// directory without such a record is never touched.
#include "run_directory/kept_directory.h"

#include "base/fixed_buffer.h"
#include "base/reporters.h"
#include "base/trace.h"
#include "run_directory/entry_deletion.h"
#include "run_directory/kept_content_check.h"
#include "run_directory/kept_hold.h"
#include "run_directory/kept_paths.h"
#include "run_directory/kept_record.h"
#include "run_directory/kept_user_copy.h"
#include "runtime_env/kept_mode.h"
#include "runtime_env/private_directory.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

namespace {
// Starting must stay quick whatever the base holds.
constexpr int kMaxNamesListed = 1024;
constexpr int kMaxPruned = 8;
constexpr size_t kHashDigits = 16;
// A folder's entries, listed before any of them moves.
constexpr int kMaxEntriesPerFolder = 4096;

KeptFolder other;   // the folder taken apart
KeptFolder target;  // this run's kept directory
wchar_t other_path[kRunDirectoryCapacity];
wchar_t from_path[kKeptPathCapacity];
wchar_t to_path[kKeptPathCapacity];
wchar_t relative[kKeptPathCapacity];
wchar_t target_relative[kKeptPathCapacity];
wchar_t copy_relative[kKeptPathCapacity];
wchar_t found_names[kMaxPruned][MAX_PATH];

bool is_hash_digits(const wchar_t* p)
{
    for (size_t i = 0; i < kHashDigits; ++i) {
        if (!((p[i] >= L'0' && p[i] <= L'9') || (p[i] >= L'a' && p[i] <= L'f')))
            return false;
    }
    return p[kHashDigits] == L'\0';
}

// Whether `path` (relative) is free below this run's kept directory, with
// the folders that would hold it there (each a folder of its own, made
// where missing). to_path is then its full path.
bool free_in_target(const wchar_t* path)
{
    for (size_t at = 0; path[at] != L'\0'; ++at) {
        if (path[at] != L'\\')
            continue;
        wmemcpy(target_relative, path, at);
        target_relative[at] = L'\0';
        const Below found = what_is_below(target, target_relative);
        const bool fine = found == Below::folder ||
                          (found == Below::missing && make_kept_path(to_path, target.path, target_relative) &&
                           CreateDirectoryW(to_path, private_directory_attributes()));
        if (!fine)
            return false;
    }
    if (!make_kept_path(to_path, target.path, path))
        return false;
    if (GetFileAttributesW(to_path) != INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Deletes the entry at `path` (relative) of the other directory through a
// handle that shows it where its path says: a file or a link, or with
// `folder` a folder (which goes only when empty).
void remove_entry(const wchar_t* path, bool folder)
{
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE entry = open_below(other, path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, info);
    if (entry == INVALID_HANDLE_VALUE)
        return;
    const bool is_folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !is_link(entry, info.dwFileAttributes);
    if (is_folder == folder)
        delete_entry_and_close(entry, info);
    else
        CloseHandle(entry);  // a folder where a file was, or the reverse: the application's
}

// Whether the listed file `index` of the other directory is no longer as
// its record says (size, time, and the content where the record has it).
// A file that is not there, or not where its path says, is not.
bool changed_since_record(const KeptList& list, uint32_t index)
{
    const wchar_t* path = kept_file_path(list, index);
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE entry = open_below(other, path, FILE_READ_ATTRIBUTES, info);
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(entry);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    const KeptFile& file = list.files[index];
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const uint64_t time =
        (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    if (size != file.size || time != file.write_time)
        return true;
    uint64_t hash = 0;
    return list.with_content && make_kept_path(from_path, other.path, path) && kept_content_hash(from_path, hash) &&
           hash != file.hash;
}

// Moves the entry at `relative` of the other directory to the same place
// in this run's, where that is free; a changed payload file (`user_copy`)
// whose name this run's uses goes beside it, under a user's copy's name.
bool move_entry(bool user_copy)
{
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE entry = open_below(other, relative, FILE_READ_ATTRIBUTES, info);
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(entry);
    bool beside = false;
    if (!free_in_target(relative)) {
        if (!user_copy || !free_user_copy_path(target, relative, copy_relative) ||
            !make_kept_path(to_path, target.path, copy_relative))
            return false;
        beside = true;
    }
    if (!make_kept_path(from_path, other.path, relative) || !MoveFileExW(from_path, to_path, 0))
        return false;
    if (beside)
        say_user_copy_kept(target.path, relative, copy_relative);
    else
        trace(L"another payload's folder %ls: %ls carried", other.path, relative);
    return true;
}

// Moves what the application wrote below the folder `relative` (length
// `length`, 0 for the root) of the other directory into this run's, and
// each payload file that is the user's now; true when everything of it
// could go. A folder that this run's has too, or that holds payload files,
// is merged entry by entry; any other goes whole.
bool carry_folder(const KeptList& list, size_t length, int depth)
{
    if (!make_listing_pattern(from_path, other.path, length > 0 ? relative : nullptr))
        return false;
    // Names first, moves after: a listing may end early once entries go.
    struct Entry {
        wchar_t* name;
        bool directory;
    };
    auto* entries = static_cast<Entry*>(calloc(kMaxEntriesPerFolder, sizeof(Entry)));
    if (entries == nullptr)
        return false;
    int count = 0;
    bool all = true;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(from_path, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (is_dot_entry(found.cFileName))
                continue;
            if (count == kMaxEntriesPerFolder) {
                all = false;
                break;
            }
            entries[count].name = _wcsdup(found.cFileName);
            // A link moves as a link; it is never entered.
            entries[count].directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                       (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
            if (entries[count].name == nullptr)
                all = false;
            else
                ++count;
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    for (int i = 0; i < count; ++i) {
        const size_t name_length = wcslen(entries[i].name);
        const size_t at = length > 0 ? length + 1 : 0;
        if (at + name_length + 1 > kKeptPathCapacity) {
            all = false;
            continue;
        }
        if (length > 0)
            relative[length] = L'\\';
        wmemcpy(relative + at, entries[i].name, name_length + 1);
        const bool is_record = length == 0 && CompareStringOrdinal(entries[i].name, -1, kKeptRecordName, -1, TRUE) ==
                                                  CSTR_EQUAL;
        const int64_t listed = find_kept_file(list, relative);
        if (is_record) {
            // Goes last, with the folder.
        } else if (listed >= 0) {
            // The payload's goes with the folder; what the user changed is carried.
            if (changed_since_record(list, static_cast<uint32_t>(listed)))
                all = move_entry(true) && all;
        } else if (entries[i].directory &&
                   (kept_list_holds_folder(list, relative) || what_is_below(target, relative) == Below::folder)) {
            const bool in_place = what_is_below(other, relative) == Below::folder;
            const bool payload_folder = kept_list_holds_folder(list, relative);
            all = in_place && depth < kKeptMaxDepth && carry_folder(list, at + name_length, depth + 1) && all;
            // A folder of the application's, merged: it goes once empty.
            if (!payload_folder)
                remove_entry(relative, true);
        } else {
            // The application's: moved whole, where this run's has nothing of that name.
            all = move_entry(false) && all;
        }
        relative[length] = L'\0';
        free(entries[i].name);
    }
    free(entries);
    return all;
}

struct ListedFolder {
    uint32_t file;  // a listed file below it
    size_t length;  // of the folder's relative path
};

int deeper_first(const void* a, const void* b)
{
    const size_t x = static_cast<const ListedFolder*>(a)->length;
    const size_t y = static_cast<const ListedFolder*>(b)->length;
    return x < y ? 1 : (x > y ? -1 : 0);
}

// Deletes each listed file, then the folders they were in, deepest first,
// once empty.
void remove_listed(const KeptList& list)
{
    size_t count = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        // What the user changed and could not be carried stays.
        if (!changed_since_record(list, i))
            remove_entry(kept_file_path(list, i), false);
        const wchar_t* path = kept_file_path(list, i);
        for (size_t at = kept_shared_folders(list, i); path[at] != L'\0'; ++at)
            count += path[at] == L'\\' ? 1 : 0;
    }
    auto* folders = static_cast<ListedFolder*>(malloc((count + 1) * sizeof(ListedFolder)));
    if (folders == nullptr)
        return;
    size_t made = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        const wchar_t* path = kept_file_path(list, i);
        for (size_t at = kept_shared_folders(list, i); path[at] != L'\0'; ++at) {
            if (path[at] == L'\\')
                folders[made++] = ListedFolder{i, at};
        }
    }
    qsort(folders, made, sizeof(ListedFolder), deeper_first);
    for (size_t f = 0; f < made; ++f) {
        wmemcpy(relative, kept_file_path(list, folders[f].file), folders[f].length);
        relative[folders[f].length] = L'\0';
        remove_entry(relative, true);
    }
    free(folders);
}

// The folder itself, once nothing is left in it.
void remove_if_empty(const wchar_t* path)
{
    if (!make_kept_path(from_path, path, nullptr))
        return;
    HANDLE folder = CreateFileW(from_path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION info;
    VolumeName* name = static_cast<VolumeName*>(malloc(sizeof(VolumeName)));
    const bool same = name != nullptr && GetFileInformationByHandle(folder, &info) &&
                      !is_link(folder, info.dwFileAttributes) &&
                      lies_at(folder, info, other.volume, other.name.name, *name);
    free(name);
    if (same)
        delete_entry_and_close(folder, info);
    else
        CloseHandle(folder);
}

// Takes apart the other payload's directory `name` in the base.
void retire_other(const wchar_t* base_end, const wchar_t* name)
{
    copy_bounded(other_path, kRunDirectoryCapacity, kept_directory);
    other_path[base_end - kept_directory] = L'\0';
    if (wcslen(other_path) + wcslen(name) >= kRunDirectoryCapacity)
        return;
    append_bounded(other_path, kRunDirectoryCapacity, name);
    if (!is_private_folder(other_path) || !read_kept_folder(other_path, other))
        return;
    // Delete access, which no holder shares: no run holds it, and none can
    // take it from now on. The lock keeps out runs of other servers.
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE record = open_below(other, kKeptRecordName, GENERIC_READ | GENERIC_WRITE | DELETE, info);
    if (record == INVALID_HANDLE_VALUE)
        return;
    KeptList list{};
    const bool ours = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                      info.nNumberOfLinks == 1 && lock_record(record, true) &&
                      read_kept_record(record, name, list);
    if (!ours) {
        trace(L"another payload's folder %ls: left alone (in use, or its record is not its own)", other_path);
        CloseHandle(record);
        return;
    }
    if (list.program != kept_program_identity() || list.version > kept_program_version()) {
        trace(L"another payload's folder %ls: left alone (%hs)", other_path,
              list.program != kept_program_identity() ? "another program's" : "a newer version's");
        free_kept_list(list);
        CloseHandle(record);
        return;
    }
    relative[0] = L'\0';
    const bool all_carried = carry_folder(list, 0, 0);
    remove_listed(list);
    free_kept_list(list);
    // The record goes last: until then the folder is provably ours.
    delete_entry_and_close(record, info);
    remove_if_empty(other_path);
    const bool left = make_kept_path(from_path, other_path, nullptr) &&
                      GetFileAttributesW(from_path) != INVALID_FILE_ATTRIBUTES;
    trace(L"another payload's folder %ls: taken apart, %hs", other_path,
          !left ? "removed" : all_carried ? "not removed (held open)" : "files the application wrote stay in it");
    if (!all_carried && left)
        warn_written_files_left(other_path);
}
}  // namespace

void prune_kept_directories()
{
    wchar_t program[kKeptDirectoryNameCapacity];
    kept_program_name(program, kKeptDirectoryNameCapacity);
    const wchar_t* name_start = last_component(kept_directory);
    wchar_t pattern[kRunDirectoryCapacity];
    copy_bounded(pattern, kRunDirectoryCapacity, kept_directory);
    pattern[name_start - kept_directory] = L'\0';
    if (wcslen(pattern) + wcslen(program) + 2 >= kRunDirectoryCapacity)
        return;
    append_bounded(pattern, kRunDirectoryCapacity, program);
    append_bounded(pattern, kRunDirectoryCapacity, L"_*");
    if (!make_kept_path(from_path, pattern, nullptr))
        return;
    const size_t program_length = wcslen(program);

    // Names first, removals after: a listing may end early once entries go.
    int count = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(from_path, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    int listed = 0;
    do {
        const wchar_t* name = found.cFileName;
        const bool plain_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                  (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        if (plain_folder && wcsncmp(name, program, program_length) == 0 && name[program_length] == L'_' &&
            is_hash_digits(name + program_length + 1) && _wcsicmp(name, kept_directory_name()) != 0)
            copy_bounded(found_names[count++], MAX_PATH, name);
    } while (++listed < kMaxNamesListed && count < kMaxPruned && FindNextFileW(search, &found));
    FindClose(search);

    // This folder's place on its volume, for the carrying: read only when
    // there is something to carry from (a later start mostly finds
    // nothing).
    if (count == 0 || !read_kept_folder(kept_directory, target))
        return;
    for (int i = 0; i < count; ++i)
        retire_other(name_start, found_names[i]);
}
