#include "run_directory/kept_hold.h"

#include "run_directory/entry_identity.h"
#include "run_directory/kept_paths.h"
#include "run_directory/kept_record.h"
#include "runtime_env/private_directory.h"

namespace {
// The byte locked, far beyond the record's end.
constexpr DWORD kLockOffsetHigh = 0x100;
constexpr DWORD kPollMs = 25;
constexpr int kLockAttempts = 40;

wchar_t record_path[kKeptPathCapacity];

bool same_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x;
    BY_HANDLE_FILE_INFORMATION y;
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) && same_file(x, y);
}

bool lock_shared_patiently(HANDLE record)
{
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        if (attempt > 0)
            Sleep(kPollMs);
        if (lock_record(record, false))
            return true;
    }
    return false;
}
}  // namespace

bool make_record_path(wchar_t* out, const wchar_t* directory)
{
    return make_kept_path(out, directory, kKeptRecordName);
}

bool lock_record(HANDLE record, bool exclusive)
{
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return LockFileEx(record, flags, 0, 1, 0, &at) != FALSE;
}

void unlock_record(HANDLE record)
{
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(record, 0, 1, 0, &at);
}

HANDLE hold_record(const wchar_t* directory)
{
    if (!make_record_path(record_path, directory))
        return INVALID_HANDLE_VALUE;
    HANDLE record = CreateFileW(record_path, GENERIC_READ, kShareForHold, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (record == INVALID_HANDLE_VALUE)
        return record;
    const bool locked = lock_shared_patiently(record);
    HANDLE again = locked ? CreateFileW(record_path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                          : INVALID_HANDLE_VALUE;
    const bool same = again != INVALID_HANDLE_VALUE && same_file(record, again);
    if (again != INVALID_HANDLE_VALUE)
        CloseHandle(again);
    if (!same) {
        CloseHandle(record);
        return INVALID_HANDLE_VALUE;
    }
    return record;
}

bool hold_locked_record(HANDLE record)
{
    unlock_record(record);
    return lock_shared_patiently(record);
}

bool is_private_folder(const wchar_t* path)
{
    if (!make_kept_path(record_path, path, nullptr))
        return false;
    HANDLE folder = CreateFileW(record_path, READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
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
