// The completion record's list of files in memory, and a record's bytes
// parsed into it: no system call but the file system's comparison of names,
// so that the parse can be checked on its own.
#include "run_directory/kept_record.h"

#include "payload/entry_path_rules.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {
template <typename T>
bool grow(T*& items, size_t& capacity, size_t wanted)
{
    if (wanted <= capacity)
        return true;
    size_t grown = capacity == 0 ? 256 : capacity;
    while (grown < wanted)
        grown *= 2;
    auto* moved = static_cast<T*>(realloc(items, grown * sizeof(T)));
    if (moved == nullptr)
        return false;
    items = moved;
    capacity = grown;
    return true;
}

uint64_t read_le(const unsigned char* p, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

// UTF-16LE units at `bytes` into `out` (units + 1 room), terminated.
void take_units(wchar_t* out, const unsigned char* bytes, size_t units)
{
    for (size_t i = 0; i < units; ++i)
        out[i] = static_cast<wchar_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    out[units] = L'\0';
}

// The pool that sort_kept_list compares in: the sort runs on the main thread.
const wchar_t* sorting_pool;

int compare_files(const void* a, const void* b)
{
    return compare_kept_paths(sorting_pool + static_cast<const KeptFile*>(a)->path,
                              sorting_pool + static_cast<const KeptFile*>(b)->path);
}
}  // namespace

const wchar_t* kept_file_path(const KeptList& list, uint32_t index)
{
    return list.pool + list.files[index].path;
}

void free_kept_list(KeptList& list)
{
    free(list.files);
    free(list.pool);
    list = KeptList{};
}

bool add_kept_file(KeptList& list, const wchar_t* path, size_t units, uint64_t size, uint64_t write_time, uint64_t hash)
{
    if (list.count == UINT32_MAX || !grow(list.files, list.capacity, size_t{list.count} + 1) ||
        !grow(list.pool, list.pool_capacity, list.pool_used + units + 1))
        return false;
    wmemcpy(list.pool + list.pool_used, path, units);
    list.pool[list.pool_used + units] = L'\0';
    list.files[list.count++] = KeptFile{size, write_time, hash, list.pool_used};
    list.pool_used += units + 1;
    return true;
}

int compare_kept_paths(const wchar_t* a, const wchar_t* b)
{
    return CompareStringOrdinal(a, -1, b, -1, TRUE) - CSTR_EQUAL;
}

bool sort_kept_list(KeptList& list)
{
    // An empty list has no array to hand to qsort.
    if (list.count < 2)
        return true;
    sorting_pool = list.pool;
    qsort(list.files, list.count, sizeof(KeptFile), compare_files);
    for (uint32_t i = 1; i < list.count; ++i) {
        if (compare_kept_paths(kept_file_path(list, i - 1), kept_file_path(list, i)) == 0)
            return false;
    }
    return true;
}

int64_t find_kept_file(const KeptList& list, const wchar_t* relative)
{
    uint32_t low = 0;
    uint32_t high = list.count;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        const int order = compare_kept_paths(kept_file_path(list, middle), relative);
        if (order == 0)
            return middle;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return -1;
}

bool parse_kept_record(const unsigned char* bytes, size_t size, const wchar_t* folder_name, KeptList& list)
{
    if (size < kKeptRecordHeaderSize || memcmp(bytes, kKeptRecordMagic, sizeof kKeptRecordMagic) != 0)
        return false;
    const uint64_t count = read_le(bytes + 8, 4);
    list.with_content = (read_le(bytes + 12, 4) & kKeptRecordWithContent) != 0;
    list.program = read_le(bytes + 16, 8);
    list.version = read_le(bytes + 24, 8);
    const uint64_t name_units = read_le(bytes + 32, 4);
    if (name_units == 0 || name_units > kKeptRecordMaxFolderNameUnits ||
        (size - kKeptRecordHeaderSize) / 2 < name_units)
        return false;
    wchar_t name[kKeptRecordMaxFolderNameUnits + 1];
    take_units(name, bytes + kKeptRecordHeaderSize, name_units);
    // A 0 unit inside would cut the name, or a path, short.
    if (wcslen(name) != name_units || compare_kept_paths(name, folder_name) != 0)
        return false;
    size_t at = kKeptRecordHeaderSize + 2 * name_units;
    wchar_t path[kMaxEntryPathUnits + 1];
    for (uint64_t i = 0; i < count; ++i) {
        if (size - at < kKeptRecordEntryFixedSize)
            return false;
        const unsigned char* entry = bytes + at;
        const uint64_t units = read_le(entry + 24, 4);
        at += kKeptRecordEntryFixedSize;
        if (units == 0 || units > kMaxEntryPathUnits || (size - at) / 2 < units)
            return false;
        take_units(path, bytes + at, units);
        at += 2 * units;
        if (wcslen(path) != units || !entry_path_acceptable(path) ||
            !add_kept_file(list, path, units, read_le(entry, 8), read_le(entry + 8, 8), read_le(entry + 16, 8)))
            return false;
    }
    // Nothing may follow the last file.
    return at == size && sort_kept_list(list);
}
