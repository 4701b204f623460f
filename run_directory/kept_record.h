// A kept directory's completion record: a file at its root, written last
// when the directory is complete, that names the folder it belongs to and
// lists the payload's files below it by relative path, size and last-write
// time (and, when asked, a hash of their content). A later start compares
// the files with it before it trusts the directory; a repair restores what
// no longer matches; only a folder whose record names it is ever taken
// apart, and then only the files its record lists. The record is also the
// file whose byte-range lock every run using the directory holds.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// The record's name at the directory's root.
inline constexpr wchar_t kKeptRecordName[] = L".tarnwick-kept";

// The record's layout: "TWKEPT3" and a NUL, file count (4), flags (4), the
// program's identity (8) and version (8) (kept_mode.h), the folder's name
// in units (4), the folder's name (UTF-16LE); then per file:
// size (8), last-write time (8), content hash (8: XXH64 of the bytes, seed
// 0; 0 without hashes), path units (4), the path's UTF-16LE units
// ("\"-separated, relative).
inline constexpr char kKeptRecordMagic[8] = {'T', 'W', 'K', 'E', 'P', 'T', '3', '\0'};
// The flag: XXH64 hashes are there. The flag 1 marked hashes of another
// kind, which this launcher reads as none (its content check then repairs).
inline constexpr uint32_t kKeptRecordWithContent = 2;
inline constexpr size_t kKeptRecordHeaderSize = 36;
inline constexpr size_t kKeptRecordEntryFixedSize = 28;
// A folder name: "NAME_" and 16 hex digits, and more than enough room.
inline constexpr uint32_t kKeptRecordMaxFolderNameUnits = 255;

// One file of the payload, as the record lists it.
struct KeptFile {
    uint64_t size;
    uint64_t write_time;  // FILETIME count
    uint64_t hash;        // of the content; 0 in a record without hashes
    size_t path;          // offset of its relative path in the list's pool
};

// The payload's files, sorted by path without regard to case, as the file
// system compares names. Heap memory, released by free_kept_list.
struct KeptList {
    KeptFile* files;
    uint32_t count;
    size_t capacity;
    wchar_t* pool;  // the relative paths, each NUL-terminated, "\"-separated
    size_t pool_used;
    size_t pool_capacity;
    bool with_content;  // the hashes are there
    uint64_t program;   // the program's identity and version, as recorded
    uint64_t version;
};

const wchar_t* kept_file_path(const KeptList& list, uint32_t index);

// A size and a last-write time as the record lists them.
inline uint64_t kept_size_value(DWORD high, DWORD low)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}
inline uint64_t kept_time_value(const FILETIME& time)
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
void free_kept_list(KeptList& list);

// Adds a file (path[0, units)) to the list; false when there is no memory.
bool add_kept_file(KeptList& list, const wchar_t* path, size_t units, uint64_t size, uint64_t write_time,
                   uint64_t hash);
// Orders paths without regard to case, as the file system compares names.
int compare_kept_paths(const wchar_t* a, const wchar_t* b);
// Sorts the list; false when two files have one name.
bool sort_kept_list(KeptList& list);

// Reads the record through `record` (open for reading) into `list`. True
// only for a well-formed record of this launcher's that names the folder
// `folder_name` and lists only acceptable entry paths, each once.
bool read_kept_record(HANDLE record, const wchar_t* folder_name, KeptList& list);
// The same for a record's bytes, read whole; `list` is empty before.
bool parse_kept_record(const unsigned char* bytes, size_t size, const wchar_t* folder_name, KeptList& list);

// The length of the folders (whole components, each with its "\") that
// the listed file `index` shares with the one before it: in the sorted
// list a folder's files stand together, so each folder of the listed
// paths begins after that length exactly once.
size_t kept_shared_folders(const KeptList& list, uint32_t index);

// The listed file at `relative`, or -1.
int64_t find_kept_file(const KeptList& list, const wchar_t* relative);
// True when a listed file lies below the folder `relative`.
bool kept_list_holds_folder(const KeptList& list, const wchar_t* relative);

// Takes each listed file's size and time (and its hash, with
// `with_content`) from below `directory`, and writes the record, naming
// `folder_name` and this launcher's program (kept_mode.h), through `record` (open for reading and writing), in place
// of what it held. False when a file cannot be read or the record cannot
// be written.
bool write_kept_record(HANDLE record, const wchar_t* folder_name, KeptList& list, const wchar_t* directory,
                       bool with_content);

