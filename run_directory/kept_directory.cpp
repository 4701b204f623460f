#include "run_directory/kept_directory.h"

#include "base/fixed_buffer.h"
#include "launcher/messages.h"
#include "launcher/reporters.h"
#include "payload/private_directory.h"
#include "run_directory/entry_identity.h"
#include "run_directory/kept_record.h"
#include "run_directory/tree_removal.h"
#include "runtime_env/kept_mode.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

wchar_t kept_directory[kRunDirectoryCapacity];

namespace {
// The byte locked on the record, far beyond its end. Runs hold it shared;
// replacing or removing a kept directory takes it exclusively.
constexpr DWORD kLockOffsetHigh = 0x100;
constexpr DWORD kPollMs = 25;
constexpr int kLockAttempts = 40;
// Antivirus may hold a freshly written file for a moment.
constexpr int kRenameAttempts = 40;
constexpr DWORD kRenamePauseMs = 50;
// Starting must stay quick whatever the base holds.
constexpr int kMaxNamesListed = 1024;
constexpr int kMaxPruned = 8;
constexpr wchar_t kDiscardedSuffix[] = L".discard-";
constexpr size_t kHashDigits = 16;

// Open for the process's life once this run uses the kept directory.
HANDLE kept_hold = INVALID_HANDLE_VALUE;

bool lock_record(HANDLE record, DWORD flags)
{
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    return LockFileEx(record, flags, 0, 1, 0, &at) != FALSE;
}

void make_record_path(wchar_t* out, const wchar_t* directory)
{
    copy_bounded(out, kRunDirectoryCapacity + 32, directory);
    append_bounded(out, kRunDirectoryCapacity + 32, L"\\");
    append_bounded(out, kRunDirectoryCapacity + 32, kKeptRecordName);
}

// Reading and writing are shared: the locks say who uses the directory.
// A run's hold denies deletion, so a kept directory without its record is
// one that no run holds.
HANDLE open_record(const wchar_t* directory, DWORD access, DWORD share)
{
    wchar_t path[kRunDirectoryCapacity + 32];
    make_record_path(path, directory);
    return CreateFileW(path, access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

constexpr DWORD kShareForHold = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool record_missing()
{
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND;
}

bool same_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x;
    BY_HANDLE_FILE_INFORMATION y;
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) && same_file(x, y);
}

// Opens the directory's record and takes the shared lock, waiting a little
// for a start that holds it exclusively; the record must still be the one
// in that directory once the lock is held (it may have been renamed away).
HANDLE hold_record(const wchar_t* directory)
{
    HANDLE record = open_record(directory, GENERIC_READ, kShareForHold);
    if (record == INVALID_HANDLE_VALUE)
        return record;
    bool locked = false;
    for (int attempt = 0; attempt < kLockAttempts && !locked; ++attempt) {
        locked = lock_record(record, LOCKFILE_FAIL_IMMEDIATELY);
        if (!locked)
            Sleep(kPollMs);
    }
    HANDLE again = locked ? open_record(directory, FILE_READ_ATTRIBUTES, kShareAll) : INVALID_HANDLE_VALUE;
    const bool same = again != INVALID_HANDLE_VALUE && same_file(record, again);
    if (again != INVALID_HANDLE_VALUE)
        CloseHandle(again);
    if (!same) {
        CloseHandle(record);
        return INVALID_HANDLE_VALUE;
    }
    return record;
}

// True when `path` is a folder of its own (no link), owned by this user
// and open to nobody else.
bool is_private_folder(const wchar_t* path)
{
    HANDLE folder = CreateFileW(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool plain = GetFileInformationByHandle(folder, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                       !is_link(folder, info.dwFileAttributes) && is_private_to_current_user(folder);
    CloseHandle(folder);
    return plain;
}

// Removes a discarded kept directory once no run holds it.
void remove_discarded(const wchar_t* path)
{
    if (!is_private_folder(path))
        return;
    HANDLE record = open_record(path, GENERIC_READ | GENERIC_WRITE, kShareAll);
    if (record == INVALID_HANDLE_VALUE) {
        if (record_missing())
            remove_directory_tree(path);
        return;
    }
    if (!lock_record(record, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) {
        CloseHandle(record);
        return;
    }
    // No run holds it, and none can take it under its discarded name: the
    // lock can go before the removal, which then finds no open handle of
    // this process on the record (a pending deletion under it would be
    // listed again and again).
    CloseHandle(record);
    remove_directory_tree_patiently(path);
}

// Renames a kept directory that no run holds out of the way and removes it;
// false when it is in use, not provably ours, or cannot be renamed.
bool retire(const wchar_t* path)
{
    if (!is_private_folder(path))
        return false;
    HANDLE record = open_record(path, GENERIC_READ | GENERIC_WRITE, kShareAll);
    if (record == INVALID_HANDLE_VALUE && !record_missing())
        return false;
    if (record != INVALID_HANDLE_VALUE) {
        const bool unused = lock_record(record, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
        // Closed before the rename: a folder with an open file cannot be
        // renamed. A start that takes it in between finds its record moved.
        CloseHandle(record);
        if (!unused)
            return false;
    }
    wchar_t discarded[kRunDirectoryCapacity];
    wchar_t suffix[64];
    swprintf(suffix, sizeof suffix / sizeof suffix[0], L"%ls%08lx-%08lx", kDiscardedSuffix,
             static_cast<unsigned long>(GetCurrentProcessId()), static_cast<unsigned long>(GetTickCount()));
    copy_bounded(discarded, kRunDirectoryCapacity, path);
    if (wcslen(discarded) + wcslen(suffix) >= kRunDirectoryCapacity)
        return false;
    append_bounded(discarded, kRunDirectoryCapacity, suffix);
    if (!MoveFileExW(path, discarded, 0))
        return false;
    remove_discarded(discarded);
    return true;
}

bool is_hash_digits(const wchar_t* p)
{
    for (size_t i = 0; i < kHashDigits; ++i) {
        if (!((p[i] >= L'0' && p[i] <= L'9') || (p[i] >= L'a' && p[i] <= L'f')))
            return false;
    }
    return true;
}

// Another run of this process's run that lost the rename: its own copy
// goes, the winner's is used.
bool take_winner()
{
    if (use_kept_directory() != KeptState::ready)
        return false;
    if (!remove_directory_tree_patiently(run_directory))
        fail_with_system_error(kUnpackFailed, ERROR_DIR_NOT_EMPTY);
    run_directory_made.store(false);
    return true;
}
}  // namespace

void find_kept_directory()
{
    copy_bounded(kept_directory, kRunDirectoryCapacity, run_directory);
    wchar_t* last = wcsrchr(kept_directory, L'\\');
    if (last == nullptr)
        abort();
    last[1] = L'\0';
    if (wcslen(kept_directory) + wcslen(kept_directory_name()) >= kRunDirectoryCapacity)
        abort();
    append_bounded(kept_directory, kRunDirectoryCapacity, kept_directory_name());
}

KeptState use_kept_directory()
{
    if (GetFileAttributesW(kept_directory) == INVALID_FILE_ATTRIBUTES)
        return KeptState::unusable;
    if (!is_private_folder(kept_directory)) {
        warn_kept_directory_not_used(kept_directory);
        return KeptState::untrusted;
    }
    HANDLE record = hold_record(kept_directory);
    if (record == INVALID_HANDLE_VALUE)
        return KeptState::unusable;
    if (!kept_record_matches(record, kept_directory, kept_check_content())) {
        CloseHandle(record);
        return KeptState::unusable;
    }
    if (kept_hold != INVALID_HANDLE_VALUE)
        CloseHandle(kept_hold);
    kept_hold = record;
    return KeptState::ready;
}

bool keep_run_directory(bool replace_existing)
{
    if (!write_kept_record(run_directory, kept_check_content()))
        return false;
    if (replace_existing) {
        // Another start may have repaired it meanwhile.
        if (take_winner())
            return true;
        if (GetFileAttributesW(kept_directory) != INVALID_FILE_ATTRIBUTES && !retire(kept_directory))
            return false;
    }
    bool renamed = false;
    for (int attempt = 0; attempt < kRenameAttempts && !renamed; ++attempt) {
        renamed = MoveFileExW(run_directory, kept_directory, 0) != FALSE;
        if (renamed)
            break;
        const DWORD error = GetLastError();
        const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
        if (!held || GetFileAttributesW(kept_directory) != INVALID_FILE_ATTRIBUTES)
            break;
        Sleep(kRenamePauseMs);
    }
    if (!renamed)
        return take_winner();
    // The run directory's name is free again; only its marker is left.
    run_directory_made.store(false);
    if (use_kept_directory() != KeptState::ready)
        fail_with_system_error(kUnpackFailed, ERROR_PATH_NOT_FOUND);
    return true;
}

void prune_kept_directories()
{
    wchar_t program[kKeptDirectoryNameCapacity];
    kept_program_name(program, kKeptDirectoryNameCapacity);
    wchar_t pattern[kRunDirectoryCapacity];
    copy_bounded(pattern, kRunDirectoryCapacity, kept_directory);
    wchar_t* name_start = wcsrchr(pattern, L'\\') + 1;
    const size_t folder_length = static_cast<size_t>(name_start - pattern);
    *name_start = L'\0';
    if (folder_length + wcslen(program) + 2 >= kRunDirectoryCapacity)
        return;
    append_bounded(pattern, kRunDirectoryCapacity, program);
    append_bounded(pattern, kRunDirectoryCapacity, L"_*");
    const size_t program_length = wcslen(program) + 1;

    // Names first, removals after: a listing may end early once entries go.
    static wchar_t found_names[kMaxPruned][MAX_PATH];
    static bool discarded[kMaxPruned];
    int count = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    int listed = 0;
    do {
        const wchar_t* name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            wcsncmp(name, program, program_length - 1) != 0 || name[program_length - 1] != L'_' ||
            wcslen(name) < program_length + kHashDigits || !is_hash_digits(name + program_length))
            continue;
        const wchar_t* rest = name + program_length + kHashDigits;
        const bool is_discarded = wcsncmp(rest, kDiscardedSuffix, wcslen(kDiscardedSuffix)) == 0;
        // This payload's own directory is never pruned.
        if ((*rest == L'\0' && wcscmp(name, kept_directory_name()) != 0) || is_discarded) {
            copy_bounded(found_names[count], MAX_PATH, name);
            discarded[count++] = is_discarded;
        }
    } while (++listed < kMaxNamesListed && count < kMaxPruned && FindNextFileW(search, &found));
    FindClose(search);

    for (int i = 0; i < count; ++i) {
        wchar_t path[kRunDirectoryCapacity];
        copy_bounded(path, kRunDirectoryCapacity, pattern);
        path[folder_length] = L'\0';
        if (folder_length + wcslen(found_names[i]) >= kRunDirectoryCapacity)
            continue;
        append_bounded(path, kRunDirectoryCapacity, found_names[i]);
        if (discarded[i])
            remove_discarded(path);
        else
            retire(path);
    }
}

bool join_kept_directory()
{
    if (directory_exists(run_directory))
        return false;
    find_kept_directory();
    // The parent holds it already; this process's hold keeps it for the
    // copies that may outlive the parent's child.
    HANDLE record = hold_record(kept_directory);
    if (record != INVALID_HANDLE_VALUE)
        kept_hold = record;
    copy_bounded(run_directory, kRunDirectoryCapacity, kept_directory);
    return true;
}
