#include "payload/extraction.h"

#include "base/messages.h"
#include "base/reporters.h"
#include "base/run_state.h"
#include "base/stage_clock.h"
#include "payload/directory_creation.h"
#include "payload/entry_path_rules.h"
#include "payload/payload_reader.h"
#include "payload/target_path.h"

#include <windows.h>

#include <cstdint>

namespace {
constexpr size_t kChunkSize = 32768;

unsigned char chunk[kChunkSize];
// The file being written, open until its entry is complete.
HANDLE entry_file = INVALID_HANDLE_VALUE;

// Reads the current entry's size and content and writes it to target_path,
// making the directories it needs. Ends the process on failure.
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
}  // namespace

void refuse_unacceptable_path(const wchar_t* entry_path)
{
    if (!entry_path_acceptable(entry_path))
        fail_with_message(kPayloadDecodeFailed);
}

void close_entry_file()
{
    if (entry_file == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(entry_file);
    entry_file = INVALID_HANDLE_VALUE;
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
