#include "run_directory/stale_runs.h"
#include "run_directory/stale_runs_test_hooks.h"

#include "base/extended_path.h"
#include "base/fixed_buffer.h"
#include "base/run_state.h"
#include "base/trace.h"
#include "run_directory/entry_identity.h"
#include "run_directory/run_marker.h"
#include "run_directory/tree_removal.h"

#include <windows.h>

#include <cwchar>

namespace {
// Starting must stay quick whatever the folder holds.
constexpr int kMaxNamesListed = 4096;
constexpr int kMaxCandidates = 64;
constexpr int kMaxRunsRemoved = 16;
// The first few go whatever the time (each is one run's tree); more only
// while the sweep is young.
constexpr int kRunsRemovedAnyway = 4;
constexpr ULONGLONG kTimeBudgetMs = 1000;
// "onefile_" + 10 digits + "_" + 6 + "_" + 11 + ".marker", and the terminator.
constexpr size_t kNameCapacity = 48;

wchar_t candidates[kMaxCandidates][kNameCapacity];

// The folder's name on its volume and its volume, read once per sweep; and
// the names on the volume that a candidate's directory and marker must
// have. The sweep runs on the main thread alone.
VolumeName folder_name;
DWORD folder_volume;
wchar_t expected_name[kExtendedPathCapacity];
VolumeName found_name;

// Writes the folder's name on its volume, "\" and `name` to expected_name.
bool make_expected_name(const wchar_t* name)
{
    if (folder_name.length + 1 + wcslen(name) + 1 > kExtendedPathCapacity)
        return false;
    copy_bounded(expected_name, kExtendedPathCapacity, folder_name.name);
    append_bounded(expected_name, kExtendedPathCapacity, L"\\");
    append_bounded(expected_name, kExtendedPathCapacity, name);
    return true;
}

// True when `path` names no entry, or a directory whose name on its volume
// is expected_name (no link, not the target of one) that the removal may
// walk.
bool is_directory_to_remove_or_none(const wchar_t* path)
{
    HANDLE directory = CreateFileW(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (directory == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool plain = GetFileInformationByHandle(directory, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                       !is_link(directory, info.dwFileAttributes) &&
                       lies_at(directory, info, folder_volume, expected_name, found_name);
    CloseHandle(directory);
    return plain;
}

// Reads the name on its volume and the volume of `folder`.
bool read_folder_name(const wchar_t* folder)
{
    HANDLE handle = CreateFileW(folder, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = read_folder_on_volume(handle, info, folder_name);
    CloseHandle(handle);
    folder_volume = info.dwVolumeSerialNumber;
    return known;
}

bool take_digits(const wchar_t*& p, int min_count, int max_count)
{
    int count = 0;
    while (count < max_count && *p >= L'0' && *p <= L'9') {
        ++p;
        ++count;
    }
    return count >= min_count;
}

bool is_random_unit(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'-' ||
           c == L'_';
}

// Removes one stale run: its directory under an exclusive hold on its
// marker, then the marker, once the directory is gone. What cannot be
// removed now (a file still in use) keeps the marker for a later sweep.
bool sweep_one(const wchar_t* folder, const wchar_t* name)
{
    wchar_t directory[kRunDirectoryCapacity];
    wchar_t marker[kRunMarkerCapacity];
    copy_bounded(directory, kRunDirectoryCapacity, folder);
    append_bounded(directory, kRunDirectoryCapacity, L"\\");
    if (wcslen(directory) + wcslen(name) >= kRunDirectoryCapacity)
        return false;
    append_bounded(directory, kRunDirectoryCapacity, name);
    wchar_t directory_name[kNameCapacity];
    copy_bounded(directory_name, kNameCapacity, name);
    const bool is_marker = !is_run_name(name, L"");
    if (is_marker) {
        directory[wcslen(directory) - wcslen(L".marker")] = L'\0';
        directory_name[wcslen(directory_name) - wcslen(L".marker")] = L'\0';
        // A marker whose directory is there is judged with the directory.
        if (GetFileAttributesW(directory) != INVALID_FILE_ATTRIBUTES)
            return false;
    }
    make_marker_path(marker, directory);
    wchar_t marker_name[kNameCapacity];
    copy_bounded(marker_name, kNameCapacity, directory_name);
    append_bounded(marker_name, kNameCapacity, L".marker");
    if (!make_expected_name(marker_name))
        return false;

    HANDLE held = open_stale_marker(marker, expected_name, folder_volume);
    if (held == INVALID_HANDLE_VALUE) {
        // A live run's, or not provably ours: not ours to judge.
        const DWORD error = GetLastError();
        const bool gone = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        // A marker alone that is gone went with its directory, earlier in
        // this sweep or in another's: nothing left to say.
        if (gone && is_marker)
            return false;
        trace(L"sweep: %ls left: %hs", name,
              gone ? "it has no marker"
              : error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
                  ? "its marker is held (a run that is still going)"
                  : "its marker is not one that a run made");
        return false;
    }
    // A directory of that name that is a link, or the target of one, is
    // left alone with its marker; remove_directory_tree never leaves the
    // tree either.
    if (!make_expected_name(directory_name) || !is_directory_to_remove_or_none(directory)) {
        trace(L"sweep: %ls left: a link, or not where its name says", name);
        CloseHandle(held);
        return false;
    }
    // Checked again as the removal opens it: it may have been replaced.
    remove_directory_tree(directory, expected_name);
    if (directory_exists(directory)) {
        trace(L"sweep: %ls left: some of it could not be removed (held open)", name);
        CloseHandle(held);
        return false;
    }
    delete_marker(held);
    trace(L"sweep: %ls removed%hs: a run that no process holds any more", name,
          is_marker ? " (a marker whose directory was gone)" : ", with its marker");
    return true;
}
}  // namespace

bool is_run_name(const wchar_t* name, const wchar_t* suffix)
{
    const wchar_t* p = name;
    if (wcsncmp(p, L"onefile_", 8) != 0)
        return false;
    p += 8;
    if (!take_digits(p, 1, 10) || *p++ != L'_')
        return false;
    if (!take_digits(p, 6, 6) || *p++ != L'_')
        return false;
    for (int i = 0; i < 11; ++i) {
        if (!is_random_unit(*p++))
            return false;
    }
    return wcscmp(p, suffix) == 0;
}

void sweep_stale_runs()
{
    const ULONGLONG start = GetTickCount64();
    wchar_t folder[kRunDirectoryCapacity];
    copy_bounded(folder, kRunDirectoryCapacity, run_directory);
    wchar_t* last = wcsrchr(folder, L'\\');
    if (last == nullptr)
        return;
    *last = L'\0';
    wchar_t pattern[kRunDirectoryCapacity];
    copy_bounded(pattern, kRunDirectoryCapacity, folder);
    if (wcslen(pattern) + wcslen(L"\\onefile_*") >= kRunDirectoryCapacity)
        return;
    append_bounded(pattern, kRunDirectoryCapacity, L"\\onefile_*");
    if (!read_folder_name(folder))
        return;

    // Names first, removals after: a listing may end early once entries
    // go under it.
    int count = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        trace(L"sweep of %ls: no earlier runs", folder);
        return;
    }
    int listed = 0;
    do {
        const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // dwReserved0 holds the reparse tag of a reparse point.
        const bool link = is_link(found.dwFileAttributes, found.dwReserved0);
        // A directory is judged by its marker; a marker alone only when its
        // directory is gone.
        const bool wanted = !link && (directory ? is_run_name(found.cFileName, L"")
                                                : is_run_name(found.cFileName, L".marker"));
        if (wanted && wcslen(found.cFileName) < kNameCapacity)
            copy_bounded(candidates[count++], kNameCapacity, found.cFileName);
    } while (++listed < kMaxNamesListed && count < kMaxCandidates && FindNextFileW(search, &found));
    FindClose(search);

    trace(L"sweep of %ls: %d names listed, %d candidates", folder, listed, count);
    int removed = 0;
    for (int i = 0; i < count && removed < kMaxRunsRemoved; ++i) {
        if (removed >= kRunsRemovedAnyway && GetTickCount64() - start > kTimeBudgetMs)
            break;
        // Never this run's own (its name is new, but a planted one may wait).
        wchar_t* own = wcsrchr(run_directory, L'\\');
        if (own != nullptr && wcsncmp(candidates[i], own + 1, wcslen(own + 1)) == 0)
            continue;
        if (sweep_one(folder, candidates[i]))
            ++removed;
    }
}
