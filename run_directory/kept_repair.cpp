#include "run_directory/kept_repair.h"

#include "run_directory/entry_deletion.h"
#include "run_directory/kept_directory.h"
#include "run_directory/kept_hold.h"
#include "run_directory/kept_paths.h"
#include "run_directory/kept_user_copy.h"
#include "runtime_env/kept_mode.h"
#include "runtime_env/private_directory.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {
constexpr DWORD kChunk = 1u << 16;

KeptFolder folder;
wchar_t source_path[kKeptPathCapacity];
wchar_t kept_path[kKeptPathCapacity];
wchar_t relative[kKeptPathCapacity];
wchar_t copy_relative[kKeptPathCapacity];
wchar_t copy_path[kKeptPathCapacity];
unsigned char kept_bytes[kChunk];
unsigned char source_bytes[kChunk];

bool fail(DWORD& error, DWORD code)
{
    error = code;
    return false;
}

bool is_plain_file(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           info.nNumberOfLinks == 1;
}

bool is_plain_directory(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info)
{
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !is_link(handle, info.dwFileAttributes);
}

bool missing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The folder of `path` that ends at `at` (a "\"), into `relative`.
const wchar_t* folder_until(const wchar_t* path, size_t at)
{
    wmemcpy(relative, path, at);
    relative[at] = L'\0';
    return relative;
}

// Nothing in the way: each folder of the payload is missing or a folder,
// each file missing or a plain file, all where their paths say.
bool check_places(const KeptList& fresh, DWORD& error)
{
    for (uint32_t i = 0; i < fresh.count; ++i) {
        const wchar_t* path = kept_file_path(fresh, i);
        for (size_t at = kept_shared_folders(fresh, i); path[at] != L'\0'; ++at) {
            if (path[at] == L'\\' && what_is_below(folder, folder_until(path, at)) == Below::other)
                return fail(error, GetLastError());
        }
        BY_HANDLE_FILE_INFORMATION info;
        HANDLE found = open_below(folder, path, FILE_READ_ATTRIBUTES, info);
        if (found == INVALID_HANDLE_VALUE) {
            if (!missing(GetLastError()))
                return fail(error, GetLastError());
            continue;
        }
        CloseHandle(found);
        if (!is_plain_file(info))
            return fail(error, ERROR_FILE_EXISTS);
    }
    return true;
}

bool read_some(HANDLE file, unsigned char* bytes, DWORD& got)
{
    return ReadFile(file, bytes, kChunk, &got, nullptr) != FALSE;
}

// Whether the open kept file holds what the source file holds.
bool same_content(HANDLE kept, HANDLE source)
{
    LARGE_INTEGER kept_size;
    LARGE_INTEGER source_size;
    if (!GetFileSizeEx(kept, &kept_size) || !GetFileSizeEx(source, &source_size) ||
        kept_size.QuadPart != source_size.QuadPart)
        return false;
    for (;;) {
        DWORD kept_got = 0;
        DWORD source_got = 0;
        if (!read_some(kept, kept_bytes, kept_got) || !read_some(source, source_bytes, source_got) ||
            kept_got != source_got || memcmp(kept_bytes, source_bytes, kept_got) != 0)
            return false;
        if (kept_got == 0)
            return true;
    }
}

// Copies the source's content and last-write time into `target`, from its
// start, cutting what was beyond.
bool copy_content(HANDLE source, HANDLE target)
{
    LARGE_INTEGER start{};
    FILETIME written;
    if (!SetFilePointerEx(source, start, nullptr, FILE_BEGIN) || !SetFilePointerEx(target, start, nullptr, FILE_BEGIN) ||
        !GetFileTime(source, nullptr, nullptr, &written))
        return false;
    for (;;) {
        DWORD got = 0;
        if (!read_some(source, source_bytes, got))
            return false;
        if (got == 0)
            break;
        DWORD put = 0;
        if (!WriteFile(target, source_bytes, got, &put, nullptr) || put != got)
            return false;
    }
    return SetEndOfFile(target) && SetFileTime(target, nullptr, nullptr, &written);
}

bool unchanged_since_record(const KeptList& old, const wchar_t* path, const BY_HANDLE_FILE_INFORMATION& info)
{
    if (kept_check_content())
        return false;  // only the content says
    const int64_t at = find_kept_file(old, path);
    if (at < 0)
        return false;
    const KeptFile& file = old.files[at];
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const uint64_t time = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                          info.ftLastWriteTime.dwLowDateTime;
    return file.size == size && file.write_time == time;
}

// Whether a user's copy of `path` beside it holds what `changed` holds:
// an application that rewrites a payload file the same way at every run
// leaves one copy, not one per repair. copy_relative is then free, or that
// copy.
bool copy_there(const wchar_t* path, HANDLE changed, bool& same)
{
    same = false;
    for (unsigned n = 1; user_copy_path(path, n, copy_relative); ++n) {
        BY_HANDLE_FILE_INFORMATION info;
        HANDLE copy = open_below(folder, copy_relative, GENERIC_READ, info);
        if (copy == INVALID_HANDLE_VALUE)
            return missing(GetLastError());
        LARGE_INTEGER start{};
        same = is_plain_file(info) && SetFilePointerEx(changed, start, nullptr, FILE_BEGIN) &&
               same_content(copy, changed);
        CloseHandle(copy);
        if (same)
            return true;
    }
    return false;
}

// The payload file at `path`, open in `changed`, differs from the payload:
// what is in it is the user's, kept beside it before the payload's file
// takes its place.
bool keep_user_copy(const wchar_t* path, HANDLE changed, DWORD& error)
{
    bool same = false;
    if (!copy_there(path, changed, same) || !make_kept_path(copy_path, kept_directory, copy_relative))
        return fail(error, ERROR_FILE_EXISTS);
    if (same)
        return true;
    HANDLE copy = CreateFileW(copy_path, GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (copy == INVALID_HANDLE_VALUE)
        return fail(error, GetLastError());
    const bool copied = copy_content(changed, copy);
    const DWORD copy_error = GetLastError();
    CloseHandle(copy);
    if (!copied) {
        DeleteFileW(copy_path);
        return fail(error, copy_error);
    }
    say_user_copy_kept(kept_directory, path, copy_relative);
    return true;
}

// Writes one payload file again where it is missing or differs.
bool restore_file(const KeptList& old, const wchar_t* path, const wchar_t* source_directory, DWORD& error)
{
    if (!make_kept_path(source_path, source_directory, path))
        return fail(error, ERROR_FILENAME_EXCED_RANGE);
    HANDLE source = CreateFileW(source_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (source == INVALID_HANDLE_VALUE)
        return fail(error, GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE target = open_below(folder, path, GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, info);
    bool ok = true;
    if (target == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        // Read-only: made writable, through a handle of its own.
        HANDLE attributes = open_below(folder, path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, info);
        if (attributes != INVALID_HANDLE_VALUE) {
            set_entry_attributes(attributes, info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
            CloseHandle(attributes);
        }
        target = open_below(folder, path, GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, info);
    }
    if (target != INVALID_HANDLE_VALUE) {
        const bool keep = is_plain_file(info) &&
                          (unchanged_since_record(old, path, info) || same_content(target, source));
        if (!is_plain_file(info))
            ok = fail(error, ERROR_FILE_EXISTS);
        else if (!keep && !keep_user_copy(path, target, error))
            ok = false;
        else if (!keep && !copy_content(source, target))
            ok = fail(error, GetLastError());
        CloseHandle(target);
    } else if (missing(GetLastError())) {
        if (!make_kept_path(kept_path, kept_directory, path))
            ok = fail(error, ERROR_FILENAME_EXCED_RANGE);
        target = ok ? CreateFileW(kept_path, GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)
                    : INVALID_HANDLE_VALUE;
        if (target == INVALID_HANDLE_VALUE)
            ok = ok && fail(error, GetLastError());
        else {
            ok = copy_content(source, target) || fail(error, GetLastError());
            CloseHandle(target);
        }
    } else {
        ok = fail(error, GetLastError());
    }
    CloseHandle(source);
    return ok;
}

bool restore_files(const KeptList& fresh, const KeptList& old, const wchar_t* source_directory, DWORD& error)
{
    SECURITY_ATTRIBUTES* attributes = private_directory_attributes();
    for (uint32_t i = 0; i < fresh.count; ++i) {
        const wchar_t* path = kept_file_path(fresh, i);
        for (size_t at = kept_shared_folders(fresh, i); path[at] != L'\0'; ++at) {
            if (path[at] != L'\\')
                continue;
            if (!make_kept_path(kept_path, kept_directory, folder_until(path, at)))
                return fail(error, ERROR_FILENAME_EXCED_RANGE);
            if (!CreateDirectoryW(kept_path, attributes) && GetLastError() != ERROR_ALREADY_EXISTS)
                return fail(error, GetLastError());
        }
        if (!restore_file(old, path, source_directory, error))
            return false;
    }
    return true;
}

// Where the record belongs there may be a folder (made by hand, or by an
// application): an empty one goes, one with anything in it is moved aside
// whole, under a name of its own.
bool clear_record_place(DWORD& error)
{
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE found = open_below(folder, kKeptRecordName, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, info);
    if (found == INVALID_HANDLE_VALUE)
        return missing(GetLastError()) || fail(error, GetLastError());
    if (!is_plain_directory(found, info)) {
        const bool usable = is_plain_file(info) || fail(error, ERROR_FILE_EXISTS);
        if (usable && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
            set_entry_attributes(found, info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        CloseHandle(found);
        return usable;
    }
    delete_entry_and_close(found, info);
    if (!make_kept_path(kept_path, kept_directory, kKeptRecordName))
        return fail(error, ERROR_FILENAME_EXCED_RANGE);
    if (GetFileAttributesW(kept_path) == INVALID_FILE_ATTRIBUTES)
        return true;
    for (unsigned n = 1; n < 100; ++n) {
        swprintf(relative, kKeptPathCapacity, L"%ls.moved-%u", kKeptRecordName, n);
        if (!make_kept_path(source_path, kept_directory, relative))
            break;
        if (MoveFileExW(kept_path, source_path, 0))
            return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    return fail(error, GetLastError());
}

// Opens (or makes) the record for a repair and locks it exclusively.
HANDLE take_record(DWORD& error)
{
    if (!clear_record_place(error))
        return INVALID_HANDLE_VALUE;
    if (!make_record_path(kept_path, kept_directory)) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return INVALID_HANDLE_VALUE;
    }
    // Never through a link: what is there is opened as it is, and only
    // where nothing is (not even a dangling link) is a record made.
    HANDLE record = CreateFileW(kept_path, GENERIC_READ | GENERIC_WRITE, kShareForHold, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (record == INVALID_HANDLE_VALUE && missing(GetLastError()))
        record = CreateFileW(kept_path, GENERIC_READ | GENERIC_WRITE, kShareForHold, private_directory_attributes(),
                             CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (record == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return record;
    }
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE check = open_below(folder, kKeptRecordName, FILE_READ_ATTRIBUTES, info);
    BY_HANDLE_FILE_INFORMATION opened;
    const bool same = check != INVALID_HANDLE_VALUE && is_plain_file(info) &&
                      GetFileInformationByHandle(record, &opened) && same_file(info, opened);
    if (check != INVALID_HANDLE_VALUE)
        CloseHandle(check);
    if (!same) {
        CloseHandle(record);
        error = ERROR_BAD_PATHNAME;
        return INVALID_HANDLE_VALUE;
    }
    if (!lock_record(record, true)) {
        CloseHandle(record);
        error = ERROR_LOCK_VIOLATION;
        return INVALID_HANDLE_VALUE;
    }
    return record;
}
}  // namespace

bool repair_kept_directory(KeptList& fresh, const wchar_t* source, HANDLE& record, DWORD& error)
{
    record = INVALID_HANDLE_VALUE;
    error = 0;
    if (!read_kept_folder(kept_directory, folder))
        return fail(error, ERROR_DIRECTORY);
    HANDLE taken = take_record(error);
    if (taken == INVALID_HANDLE_VALUE)
        return false;
    // A record that cannot be read only means that every file is compared.
    KeptList old{};
    read_kept_record(taken, kept_directory_name(), old);
    bool ok = check_places(fresh, error) && restore_files(fresh, old, source, error);
    free_kept_list(old);
    if (ok && !write_kept_record(taken, kept_directory_name(), fresh, kept_directory, kept_check_content()))
        ok = fail(error, GetLastError());
    if (ok && !hold_locked_record(taken))
        ok = fail(error, ERROR_LOCK_VIOLATION);
    if (!ok) {
        CloseHandle(taken);
        return false;
    }
    record = taken;
    return true;
}
