// Record layout: "TWKEPT1" and a NUL, file count (4), flags (4); then per
// file: size (8), last-write time (8), content hash (8, 0 without hashes),
// path units (4), the path's UTF-16 units ("\"-separated, relative).
#include "run_directory/kept_record.h"

#include "base/fixed_buffer.h"
#include "payload/entry_path_rules.h"
#include "payload/private_directory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {
// The explicit NUL makes this exactly 8 bytes, so the file count starts at offset 8 of the header.
constexpr char kMagic[8] = {'T', 'W', 'K', 'E', 'P', 'T', '1', '\0'};
constexpr uint32_t kWithContent = 1;
constexpr size_t kHeaderSize = 16;
// 8 + 8 + 8 + 4 bytes, at offsets 0, 8, 16 and 24. add_file writes these offsets and
// kept_record_matches reads them, so both change together.
constexpr size_t kEntryFixedSize = 28;
// A record beyond this size is not one of ours.
constexpr DWORD kMaxRecordSize = 64u << 20;
// Folders below the directory: more is refused rather than walked.
constexpr int kMaxDepth = 128;
constexpr size_t kPathCapacity = 8192;
constexpr DWORD kReadChunk = 1u << 16;

// One buffer for the whole process: content_hash must not run on two threads at once.
unsigned char read_chunk[kReadChunk];

// Has no destructor: write_kept_record frees the bytes itself.
struct Buffer {
    unsigned char* bytes = nullptr;
    size_t size = 0;
    size_t capacity = 0;
};

// Doubles the capacity until the data fits: with 4090 of 4096 bytes used, 28 more need 4118, so it
// grows to 8192. When realloc fails, the old block stays in the buffer for its owner to free.
bool append_bytes(Buffer& buffer, const void* data, size_t size)
{
    if (buffer.size + size > buffer.capacity) {
        size_t capacity = buffer.capacity == 0 ? 4096 : buffer.capacity;
        while (capacity < buffer.size + size)
            capacity *= 2;
        auto* grown = static_cast<unsigned char*>(realloc(buffer.bytes, capacity));
        if (grown == nullptr)
            return false;
        buffer.bytes = grown;
        buffer.capacity = capacity;
    }
    memcpy(buffer.bytes + buffer.size, data, size);
    buffer.size += size;
    return true;
}

// Starts at the highest byte and shifts down to the lowest: the bytes 01 02 give 0x0201. Going
// byte by byte needs no alignment of p.
uint64_t read_le(const unsigned char* p, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

void put_le(unsigned char* p, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t file_time_value(const FILETIME& time)
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// FNV-1a, 64 bits, over the file's content; false when it cannot be read.
bool content_hash(const wchar_t* path, uint64_t& hash)
{
    // Without write sharing, the open fails while someone has the file open for writing, and
    // nobody can start writing during the hash.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    hash = 0xCBF29CE484222325ull;
    DWORD got = 0;
    bool ok = true;
    // The end of the file is a successful read of 0 bytes, which leaves ok true; a failed read
    // ends the loop with ok false.
    while ((ok = ReadFile(file, read_chunk, kReadChunk, &got, nullptr) != FALSE) && got > 0) {
        for (DWORD i = 0; i < got; ++i)
            hash = (hash ^ read_chunk[i]) * 0x100000001B3ull;
    }
    CloseHandle(file);
    return ok;
}

// The walk uses one path buffer, which each level extends in place. It is allocated zeroed and no
// constructor runs, so all-zero bytes must stay a valid empty state for every field, the buffer
// included.
struct Walk {
    wchar_t path[kPathCapacity];
    size_t root_length;  // of the directory, without a final "\"
    bool with_content;
    uint32_t count;
    Buffer entries;
};

// Expects walk.path to hold the full path of the file in `found`; the part after the root and its
// "\" goes into the record.
bool add_file(Walk& walk, const WIN32_FIND_DATAW& found)
{
    uint64_t hash = 0;
    if (walk.with_content && !content_hash(walk.path, hash))
        return false;
    const wchar_t* relative = walk.path + walk.root_length + 1;
    const size_t units = wcslen(relative);
    unsigned char fixed[kEntryFixedSize];
    // Windows gives the size as two halves: high 1 and low 5 mean 4294967301 bytes.
    put_le(fixed, (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow, 8);
    put_le(fixed + 8, file_time_value(found.ftLastWriteTime), 8);
    put_le(fixed + 16, hash, 8);
    // Counts UTF-16 units without a NUL; none is stored, so the reader adds its own.
    put_le(fixed + 24, units, 4);
    ++walk.count;
    return append_bytes(walk.entries, fixed, sizeof fixed) &&
           append_bytes(walk.entries, relative, units * sizeof(wchar_t));
}

// Lists the folder at walk.path (length `length`) and what lies below it.
bool walk_folder(Walk& walk, size_t length, int depth)
{
    // The 3 units are "\", "*" and the NUL of the search pattern.
    if (depth > kMaxDepth || length + 3 > kPathCapacity)
        return false;
    copy_bounded(walk.path + length, kPathCapacity - length, L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(walk.path, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    do {
        // In a do-while, continue goes on to the condition, so the next entry is still fetched.
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0)
            continue;
        // The directory was made by this run just now: anything but plain
        // files and folders means it is not what was unpacked.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            length + 1 + wcslen(found.cFileName) + 1 > kPathCapacity) {
            ok = false;
            break;
        }
        // Overwrites the "*" pattern or whatever the previous entry, possibly a deep subfolder,
        // left behind this folder's path.
        walk.path[length] = L'\\';
        copy_bounded(walk.path + length + 1, kPathCapacity - length - 1, found.cFileName);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            ok = walk_folder(walk, wcslen(walk.path), depth + 1);
        else
            ok = add_file(walk, found);
    } while (ok && FindNextFileW(search, &found));
    FindClose(search);
    return ok;
}

// A short write counts as a failure, so a record cut off by a full disk is not kept.
bool write_all(HANDLE file, const void* data, size_t size)
{
    DWORD written = 0;
    return size <= 0xFFFFFFFFu && WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) &&
           written == size;
}
}  // namespace

// The walk ends before the record is created, so the record never lists itself and its header can
// carry the final count.
bool write_kept_record(const wchar_t* directory, bool with_content)
{
    auto* walk = static_cast<Walk*>(calloc(1, sizeof(Walk)));
    if (walk == nullptr)
        return false;
    copy_bounded(walk->path, kPathCapacity, directory);
    walk->root_length = wcslen(walk->path);
    walk->with_content = with_content;
    bool ok = walk->root_length + 2 < kPathCapacity && walk_folder(*walk, walk->root_length, 0);
    if (ok) {
        walk->path[walk->root_length] = L'\\';
        copy_bounded(walk->path + walk->root_length + 1, kPathCapacity - walk->root_length - 1, kKeptRecordName);
        // A payload entry of this name makes the directory unkeepable.
        HANDLE record = CreateFileW(walk->path, GENERIC_WRITE, 0, private_directory_attributes(), CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ok = record != INVALID_HANDLE_VALUE;
        if (ok) {
            unsigned char header[kHeaderSize];
            memcpy(header, kMagic, sizeof kMagic);
            put_le(header + 8, walk->count, 4);
            put_le(header + 12, with_content ? kWithContent : 0, 4);
            ok = write_all(record, header, sizeof header) &&
                 write_all(record, walk->entries.bytes, walk->entries.size);
            // Opened without any sharing, the record cannot be deleted until this handle is
            // closed.
            CloseHandle(record);
            if (!ok)
                DeleteFileW(walk->path);
        }
    }
    free(walk->entries.bytes);
    free(walk);
    return ok;
}

bool kept_record_matches(HANDLE record, const wchar_t* directory, bool with_content)
{
    LARGE_INTEGER size;
    // Checked before anything is allocated; the upper limit also means the cast to DWORD loses
    // nothing.
    if (!GetFileSizeEx(record, &size) || size.QuadPart < static_cast<LONGLONG>(kHeaderSize) ||
        size.QuadPart > kMaxRecordSize)
        return false;
    const auto record_size = static_cast<DWORD>(size.QuadPart);
    auto* bytes = static_cast<unsigned char*>(malloc(record_size));
    auto* path = static_cast<wchar_t*>(malloc(kPathCapacity * sizeof(wchar_t)));
    DWORD got = 0;
    LARGE_INTEGER start{};
    // Rewinds first, since the caller's handle may stand anywhere in the file. A null allocation
    // stops the chain before it is used.
    bool ok = bytes != nullptr && path != nullptr && SetFilePointerEx(record, start, nullptr, FILE_BEGIN) &&
              ReadFile(record, bytes, record_size, &got, nullptr) && got == record_size &&
              memcmp(bytes, kMagic, sizeof kMagic) == 0;
    // A record with hashes also serves a check without content; only the reverse is refused.
    const bool has_content = ok && (read_le(bytes + 12, 4) & kWithContent) != 0;
    if (with_content && !has_content)
        ok = false;
    const size_t root_length = wcslen(directory);
    // Leaves room for the root, "\", the longest allowed entry and a NUL, so the loop can copy
    // each path without measuring again.
    if (ok && root_length + 2 + kMaxEntryPathUnits >= kPathCapacity)
        ok = false;
    if (ok) {
        copy_bounded(path, kPathCapacity, directory);
        path[root_length] = L'\\';
    }
    const uint64_t count = ok ? read_le(bytes + 8, 4) : 0;
    size_t at = kHeaderSize;
    for (uint64_t i = 0; ok && i < count; ++i) {
        // `at` starts at 16 and never passes record_size, so this unsigned subtraction cannot
        // wrap, whatever count the header claims.
        if (record_size - at < kEntryFixedSize) {
            ok = false;
            break;
        }
        const unsigned char* entry = bytes + at;
        const uint64_t units = read_le(entry + 24, 4);
        at += kEntryFixedSize;
        // Dividing the bytes left avoids a product that could overflow: 9 bytes left hold 4 units,
        // so an entry claiming 5 fails.
        if (units == 0 || units > kMaxEntryPathUnits || (record_size - at) / sizeof(wchar_t) < units) {
            ok = false;
            break;
        }
        wchar_t* relative = path + root_length + 1;
        memcpy(relative, bytes + at, units * sizeof(wchar_t));
        relative[units] = L'\0';
        at += units * sizeof(wchar_t);
        WIN32_FILE_ATTRIBUTE_DATA data;
        // The path rules come first, so a listed path that breaks them never reaches the file
        // system.
        ok = entry_path_acceptable(relative) && GetFileAttributesExW(path, GetFileExInfoStandard, &data) &&
             (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
             ((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) == read_le(entry, 8) &&
             file_time_value(data.ftLastWriteTime) == read_le(entry + 8, 8);
        uint64_t hash = 0;
        // Reading the whole file is the costly part, so it waits until size and time already
        // match.
        if (ok && with_content)
            ok = content_hash(path, hash) && hash == read_le(entry + 16, 8);
    }
    // Nothing may follow the last file.
    ok = ok && at == record_size;
    // Each failure after the allocations comes through here; free accepts null, so a failed malloc
    // needs no case of its own.
    free(bytes);
    free(path);
    return ok;
}
