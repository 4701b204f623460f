#include "run_directory/kept_directory.h"

#include "base/extended_path.h"
#include "base/fixed_buffer.h"
#include "base/messages.h"
#include "base/reporters.h"
#include "base/trace.h"
#include "run_directory/kept_content_check.h"
#include "run_directory/kept_hold.h"
#include "run_directory/kept_listing.h"
#include "run_directory/kept_paths.h"
#include "run_directory/kept_record.h"
#include "run_directory/kept_repair.h"
#include "run_directory/kept_strangers.h"
#include "run_directory/tree_removal.h"
#include "runtime_env/kept_mode.h"
#include "runtime_env/private_directory.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

wchar_t kept_directory[kRunDirectoryCapacity];

namespace {
// Antivirus may hold a freshly written file for a moment.
constexpr int kRenameAttempts = 40;
constexpr DWORD kRenamePauseMs = 50;
// A kept directory that another start repairs or takes apart at the same
// time is looked at again this often before this run keeps its own copy.
constexpr int kKeepAttempts = 3;

// Open for the process's life once this run uses the kept directory.
HANDLE kept_hold = INVALID_HANDLE_VALUE;
// The payload's files as this run unpacked them.
KeptList fresh;
wchar_t path[kKeptPathCapacity];
wchar_t other_path[kKeptPathCapacity];
bool repair_warned;
bool stranger_warned;
wchar_t stranger[kMaxStrangerUnits];

void hold(HANDLE record)
{
    if (kept_hold != INVALID_HANDLE_VALUE)
        CloseHandle(kept_hold);
    kept_hold = record;
}

bool exists(const wchar_t* directory)
{
    return make_kept_path(path, directory, nullptr) && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

void warn_not_repaired(DWORD error)
{
    if (!repair_warned) {
        warn_kept_directory_not_repaired(kept_directory, error);
    }
    repair_warned = true;
}

// With the content check nothing may run that is not the payload's:
// nothing else the loader could take may lie beside it, whichever way this
// start came to the kept directory (found, repaired, placed). Said once.
bool holds_stranger(const KeptList& list)
{
    if (!kept_check_content() || !find_loadable_stranger(list, kept_directory, stranger))
        return false;
    if (!stranger_warned) {
        warn_kept_directory_stranger(kept_directory, stranger);
    }
    stranger_warned = true;
    return true;
}

// This run's own copy goes once the run uses the kept directory: the child
// takes the kept directory when the run directory is not there.
void drop_run_directory()
{
    if (!remove_directory_tree_patiently(run_directory))
        fail_with_system_error(kUnpackFailed, ERROR_DIR_NOT_EMPTY);
    run_directory_made.store(false);
}

enum class Placement { placed, lost, failed, taken_away };

// The first start's way: the record into this run's directory, which is
// then renamed into place and held, provided that the record held is the
// one written (another start may have taken the folder apart in between).
Placement place_run_directory()
{
    if (!make_record_path(path, run_directory))
        return Placement::failed;
    // A payload entry of the record's name makes the directory unkeepable.
    HANDLE record = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, private_directory_attributes(), CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (record == INVALID_HANDLE_VALUE)
        return Placement::failed;
    BY_HANDLE_FILE_INFORMATION written;
    bool ok = write_kept_record(record, kept_directory_name(), fresh, run_directory, kept_check_content()) &&
              GetFileInformationByHandle(record, &written);
    // Closed before the rename: a folder with an open file cannot be renamed.
    CloseHandle(record);
    if (!ok) {
        DeleteFileW(path);
        return Placement::failed;
    }
    bool renamed = false;
    if (make_kept_path(path, run_directory, nullptr) && make_kept_path(other_path, kept_directory, nullptr)) {
        for (int attempt = 0; attempt < kRenameAttempts && !renamed; ++attempt) {
            renamed = MoveFileExW(path, other_path, 0) != FALSE;
            if (renamed)
                break;
            const DWORD error = GetLastError();
            const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
            if (!held || GetFileAttributesW(other_path) != INVALID_FILE_ATTRIBUTES)
                break;
            Sleep(kRenamePauseMs);
        }
    }
    if (!renamed) {
        const bool lost = exists(kept_directory);
        if (make_record_path(path, run_directory))
            DeleteFileW(path);
        return lost ? Placement::lost : Placement::failed;
    }
    // The run directory's name is free again; only its marker is left.
    run_directory_made.store(false);
    HANDLE held = hold_record(kept_directory);
    BY_HANDLE_FILE_INFORMATION found;
    if (held != INVALID_HANDLE_VALUE && GetFileInformationByHandle(held, &found) && same_file(found, written)) {
        hold(held);
        return Placement::placed;
    }
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    return Placement::taken_away;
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
    if (!exists(kept_directory)) {
        trace(L"kept directory %ls: not there", kept_directory);
        return KeptState::missing;
    }
    if (!is_private_folder(kept_directory)) {
        warn_kept_directory_not_used(kept_directory);
        return KeptState::untrusted;
    }
    HANDLE record = hold_record(kept_directory);
    if (record == INVALID_HANDLE_VALUE) {
        trace(L"kept directory %ls: its record cannot be held (missing, not a file, or taken by another start)",
              kept_directory);
        return KeptState::unusable;
    }
    KeptList list{};
    const bool matches = read_kept_record(record, kept_directory_name(), list) &&
                         kept_files_match(list, kept_directory, kept_check_content());
    const bool strange = matches && holds_stranger(list);
    free_kept_list(list);
    if (!matches || strange) {
        CloseHandle(record);
        if (!strange)
            trace(L"kept directory %ls: does not match its record", kept_directory);
        return strange ? KeptState::untrusted : KeptState::unusable;
    }
    hold(record);
    trace(L"kept directory %ls: matches its record, held", kept_directory);
    return KeptState::ready;
}

KeptOutcome keep_run_directory()
{
    if (!list_payload_files(run_directory, fresh))
        return KeptOutcome::per_run;
    DWORD error = 0;
    for (int attempt = 1; attempt <= kKeepAttempts; ++attempt) {
        if (attempt > 1)
            Sleep(kRenamePauseMs);
        if (!exists(kept_directory)) {
            switch (place_run_directory()) {
            case Placement::placed:
                // Planted between the rename and the hold: this start
                // unpacks once more, and runs from its own copy.
                if (holds_stranger(fresh)) {
                    release_kept_directory();
                    return KeptOutcome::taken_away;
                }
                trace(L"kept directory %ls: placed and held", kept_directory);
                return KeptOutcome::kept;
            case Placement::taken_away:
                trace(L"kept directory %ls: taken away before it was held: unpacking again", kept_directory);
                return KeptOutcome::taken_away;
            case Placement::failed:
                trace(L"kept directory %ls: this run's copy cannot be placed: a run of its own", kept_directory);
                return KeptOutcome::per_run;
            case Placement::lost:
                trace(L"kept directory %ls: another start placed its copy first", kept_directory);
                break;
            }
        }
        // Another start may have made or repaired it meanwhile.
        switch (use_kept_directory()) {
        case KeptState::ready:
            drop_run_directory();
            return KeptOutcome::kept;
        case KeptState::untrusted:
            return KeptOutcome::per_run;
        case KeptState::missing:
        case KeptState::unusable:
            break;
        }
        HANDLE record = INVALID_HANDLE_VALUE;
        if (repair_kept_directory(fresh, run_directory, record, error)) {
            if (holds_stranger(fresh)) {
                CloseHandle(record);
                return KeptOutcome::per_run;
            }
            trace(L"kept directory %ls: repaired in place, held", kept_directory);
            hold(record);
            drop_run_directory();
            return KeptOutcome::kept;
        }
        trace(L"kept directory %ls: repair %d of %d not made, error %lu", kept_directory, attempt, kKeepAttempts,
              static_cast<unsigned long>(error));
        // Gone meanwhile, or another start repairs it or takes it apart
        // right now: looked at again. Anything else will not pass.
        if (exists(kept_directory) && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)
            break;
    }
    warn_not_repaired(error);
    return KeptOutcome::per_run;
}

void release_kept_directory()
{
    hold(INVALID_HANDLE_VALUE);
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
        hold(record);
    copy_bounded(run_directory, kRunDirectoryCapacity, kept_directory);
    return true;
}
