#include "run_directory/stale_runs.h"

#include "base/fixed_buffer.h"
#include "run_directory/run_marker.h"
#include "launcher/run_state.h"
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
    const bool is_marker = !is_run_name(name, L"");
    if (is_marker) {
        directory[wcslen(directory) - wcslen(L".marker")] = L'\0';
        // A marker whose directory is there is judged with the directory.
        if (GetFileAttributesW(directory) != INVALID_FILE_ATTRIBUTES)
            return false;
    }
    make_marker_path(marker, directory);

    HANDLE held = open_unheld_marker(marker);
    if (held == INVALID_HANDLE_VALUE)
        return false;  // a live run's, or none: not ours to judge
    // A directory of that name that is a link or junction is left alone
    // with its marker; remove_directory_tree never leaves the tree either.
    const DWORD attributes = GetFileAttributesW(directory);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(held);
        return false;
    }
    remove_directory_tree(directory);
    if (directory_exists(directory)) {
        CloseHandle(held);
        return false;
    }
    delete_marker(held);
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

    // Names first, removals after: a listing may end early once entries
    // go under it.
    int count = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    int listed = 0;
    do {
        const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // A directory is judged by its marker; a marker alone only when its
        // directory is gone.
        const bool wanted = !link && (directory ? is_run_name(found.cFileName, L"")
                                                : is_run_name(found.cFileName, L".marker"));
        if (wanted && wcslen(found.cFileName) < kNameCapacity)
            copy_bounded(candidates[count++], kNameCapacity, found.cFileName);
    } while (++listed < kMaxNamesListed && count < kMaxCandidates && FindNextFileW(search, &found));
    FindClose(search);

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
