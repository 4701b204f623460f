#include "payload/extraction.h"

#include "base/fixed_buffer.h"
#include "base/messages.h"
#include "base/reporters.h"
#include "base/run_state.h"
#include "base/stage_clock.h"
#include "payload/entry_path_rules.h"
#include "payload/payload_reader.h"
#include "runtime_env/path_template.h"
#include "runtime_env/private_directory.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

wchar_t target_path[kTargetPathCapacity];
wchar_t module_path[kTargetPathCapacity];

namespace {
constexpr size_t kChunkSize = 32768;
constexpr int kDirectoryCacheSlots = 1024;

unsigned char chunk[kChunkSize];
// The file being written, open until its entry is complete.
HANDLE entry_file = INVALID_HANDLE_VALUE;
wchar_t* directory_cache[kDirectoryCacheSlots];
int directory_cache_count;
DWORD creation_error;

// A directory that cannot be copied stays out of the cache; the cache never
// holds an empty slot.
void remember_directory(const wchar_t* directory)
{
    if (directory_cache_count >= kDirectoryCacheSlots)
        return;
    wchar_t* copy = _wcsdup(directory);
    if (copy != nullptr)
        directory_cache[directory_cache_count++] = copy;
}
}  // namespace

void build_target_path(const wchar_t* directory, const wchar_t* entry_path)
{
    copy_bounded(target_path, kTargetPathCapacity, directory);
    append_bounded(target_path, kTargetPathCapacity, L"\\");
    append_bounded(target_path, kTargetPathCapacity, entry_path);
    if (module_path[0] == L'\0')
        copy_bounded(module_path, kTargetPathCapacity, target_path);
}

void refuse_unacceptable_path(const wchar_t* entry_path)
{
    if (!entry_path_acceptable(entry_path))
        fail_with_message(kPayloadDecodeFailed);
}

void extract_front_to_back(const wchar_t* directory)
{
    for (;;) {
        const wchar_t* entry_path = payload_read_path();
        if (entry_path[0] == L'\0') {
            payload_read_to_frame_end();
            return;
        }
        refuse_unacceptable_path(entry_path);
        build_target_path(directory, entry_path);
        extract_entry();
        // After a console event nothing more is unpacked (the entry may be
        // cut short, so the stream is not read on either).
        if (console_event_seen.load())
            return;
    }
}

void extract_entry()
{
    unsigned char size_field[8];
    payload_read_exact(size_field, sizeof size_field);
    uint64_t remaining = 0;
    for (int i = 7; i >= 0; --i)
        remaining = (remaining << 8) | size_field[i];

    int64_t directories_start = read_stage_clock();
    ensure_parent_directory(target_path);
    add_stage_time(kTotalDirectories, directories_start);
    int64_t create_start = read_stage_clock();
    entry_file = CreateFileW(target_path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    add_stage_time(kTotalFiles, create_start);
    if (entry_file == INVALID_HANDLE_VALUE) {
        fail_to_open_for_writing(target_path);
    }
    // After a console event the rest of the entry is not written: the
    // directory is being removed.
    while (remaining > 0 && !console_event_seen.load()) {
        DWORD length = remaining > kChunkSize ? static_cast<DWORD>(kChunkSize) : static_cast<DWORD>(remaining);
        payload_read_exact(chunk, length);
        DWORD written = 0;
        int64_t write_start = read_stage_clock();
        if (!WriteFile(entry_file, chunk, length, &written, nullptr))
            fail_with_system_error(kUnpackFailed, GetLastError());
        add_stage_time(kTotalWrite, write_start);
        remaining -= length;
    }
    int64_t close_start = read_stage_clock();
    close_entry_file();
    add_stage_time(kTotalFiles, close_start);
}

void close_entry_file()
{
    if (entry_file == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(entry_file);
    entry_file = INVALID_HANDLE_VALUE;
}

void ensure_parent_directory(const wchar_t* path)
{
    wchar_t parent[kTargetPathCapacity];
    copy_bounded(parent, kTargetPathCapacity, path);
    size_t length = wcslen(parent);
    // A "\" at position 0 is never taken: there is no directory above it.
    size_t cut = length;
    while (cut > 1 && parent[cut - 1] != L'\\')
        --cut;
    if (cut <= 1)
        return;
    parent[cut - 1] = L'\0';
    if (make_directory_cached(parent))
        return;
    ensure_parent_directory(parent);
    make_directory_cached(parent);
}

bool make_directory_cached(const wchar_t* directory)
{
    if (directory_cache_count == 0) {
        wchar_t home[kTargetPathCapacity];
        if (!expand_path_template(home, L"{HOME}", kTargetPathCapacity))
            fail_template_expansion(L"{HOME}");
        remember_directory(home);
    }
    for (int i = 0; i < directory_cache_count; ++i) {
        if (wcscmp(directory_cache[i], directory) == 0)
            return true;
    }
    // A drive designator such as C: always exists.
    if (wcslen(directory) == 2 && directory[1] == L':')
        return true;
    SECURITY_ATTRIBUTES* attributes = private_directory_attributes();
    if (attributes == nullptr)
        return false;
    if (!CreateDirectoryW(directory, attributes)) {
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            if (creation_error == 0 || creation_error == ERROR_PATH_NOT_FOUND)
                creation_error = error;
            return false;
        }
        // A run directory that someone else made first is not ours to fill:
        // its name is new for every run, so it was planted.
        if (wcscmp(directory, run_directory) == 0)
            fail_with_system_error(kUnpackFailed, ERROR_ALREADY_EXISTS);
    } else if (wcscmp(directory, run_directory) == 0) {
        run_directory_made.store(true);
    }
    remember_directory(directory);
    return true;
}

unsigned long directory_creation_error()
{
    return creation_error;
}

void forget_directories_below(const wchar_t* directory)
{
    const size_t length = wcslen(directory);
    int kept = 0;
    for (int i = 0; i < directory_cache_count; ++i) {
        wchar_t* known = directory_cache[i];
        const bool below = wcsncmp(known, directory, length) == 0 && (known[length] == L'\0' || known[length] == L'\\');
        if (below)
            free(known);
        else
            directory_cache[kept++] = known;
    }
    directory_cache_count = kept;
}
