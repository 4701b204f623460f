#include "run_directory/kept_record.h"

#include "base/fixed_buffer.h"
#include "base/trace.h"
#include "run_directory/kept_paths.h"
#include "runtime_env/kept_mode.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {
// A record beyond this size is not one of ours.
constexpr DWORD kMaxRecordSize = 64u << 20;
constexpr DWORD kReadChunk = 1u << 16;

unsigned char read_chunk[kReadChunk];
// Paths of files below a directory, in the extended form.
wchar_t file_path[kKeptPathCapacity];

void put_le(unsigned char* p, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t file_time_value(const FILETIME& time)
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

uint64_t size_value(DWORD high, DWORD low)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

struct Walk {
    wchar_t path[kKeptPathCapacity];
    size_t root_length;  // of the directory's path, without a final "\"
    KeptList* list;
};

// Lists the folder at walk.path (length `length`) and what lies below it.
bool walk_folder(Walk& walk, size_t length, int depth)
{
    if (depth > kKeptMaxDepth || length + 3 > kKeptPathCapacity)
        return false;
    wmemcpy(walk.path + length, L"\\*", 3);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(walk.path, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0)
            continue;
        const size_t name_length = wcslen(found.cFileName);
        // The directory was made by this run just now: anything but plain
        // files and folders means it is not what was unpacked.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            length + 1 + name_length + 1 > kKeptPathCapacity) {
            ok = false;
            break;
        }
        walk.path[length] = L'\\';
        wmemcpy(walk.path + length + 1, found.cFileName, name_length + 1);
        const wchar_t* relative = walk.path + walk.root_length + 1;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            ok = walk_folder(walk, length + 1 + name_length, depth + 1);
        else
            ok = add_kept_file(*walk.list, relative, wcslen(relative), size_value(found.nFileSizeHigh, found.nFileSizeLow),
                          file_time_value(found.ftLastWriteTime), 0);
    } while (ok && FindNextFileW(search, &found));
    FindClose(search);
    return ok;
}

bool write_all(HANDLE file, const void* data, size_t size)
{
    DWORD written = 0;
    return size <= 0xFFFFFFFFu && WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) &&
           written == size;
}

bool read_whole(HANDLE record, unsigned char*& bytes, DWORD& size)
{
    LARGE_INTEGER length;
    if (!GetFileSizeEx(record, &length) || length.QuadPart < static_cast<LONGLONG>(kKeptRecordHeaderSize) ||
        length.QuadPart > kMaxRecordSize)
        return false;
    size = static_cast<DWORD>(length.QuadPart);
    bytes = static_cast<unsigned char*>(malloc(size));
    LARGE_INTEGER start{};
    DWORD got = 0;
    return bytes != nullptr && SetFilePointerEx(record, start, nullptr, FILE_BEGIN) &&
           ReadFile(record, bytes, size, &got, nullptr) && got == size;
}

}  // namespace

bool kept_content_hash(const wchar_t* path, uint64_t& hash)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    hash = 0xCBF29CE484222325ull;
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, read_chunk, kReadChunk, &got, nullptr) != FALSE) && got > 0) {
        for (DWORD i = 0; i < got; ++i)
            hash = (hash ^ read_chunk[i]) * 0x100000001B3ull;
    }
    CloseHandle(file);
    return ok;
}

bool list_payload_files(const wchar_t* directory, KeptList& list)
{
    free_kept_list(list);
    auto* walk = static_cast<Walk*>(calloc(1, sizeof(Walk)));
    if (walk == nullptr)
        return false;
    walk->list = &list;
    bool ok = make_kept_path(walk->path, directory, nullptr);
    if (ok) {
        walk->root_length = wcslen(walk->path);
        ok = walk_folder(*walk, walk->root_length, 0) && sort_kept_list(list);
    }
    free(walk);
    if (!ok)
        free_kept_list(list);
    return ok;
}

bool read_kept_record(HANDLE record, const wchar_t* folder_name, KeptList& list)
{
    free_kept_list(list);
    unsigned char* bytes = nullptr;
    DWORD size = 0;
    const bool ok = read_whole(record, bytes, size) && parse_kept_record(bytes, size, folder_name, list);
    free(bytes);
    if (!ok)
        free_kept_list(list);
    return ok;
}

bool kept_files_match(const KeptList& list, const wchar_t* directory, bool with_content)
{
    if (with_content && !list.with_content)
        return false;
    for (uint32_t i = 0; i < list.count; ++i) {
        const KeptFile& file = list.files[i];
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!make_kept_path(file_path, directory, kept_file_path(list, i)) ||
            !GetFileAttributesExW(file_path, GetFileExInfoStandard, &data) ||
            (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
            size_value(data.nFileSizeHigh, data.nFileSizeLow) != file.size ||
            file_time_value(data.ftLastWriteTime) != file.write_time) {
            trace(L"kept file %ls: missing, not a plain file, or not of its recorded size and time",
                  kept_file_path(list, i));
            return false;
        }
        if (!with_content)
            continue;
        uint64_t hash = 0;
        const bool read = kept_content_hash(file_path, hash);
        if (!read && GetLastError() == ERROR_SHARING_VIOLATION) {
            trace(L"kept file %ls: held by another process, unreadable to the loader too: its size and time match",
                  kept_file_path(list, i));
            continue;
        }
        if (!read || hash != file.hash) {
            trace(L"kept file %ls: its content is not what was recorded", kept_file_path(list, i));
            return false;
        }
    }
    return true;
}

size_t kept_shared_folders(const KeptList& list, uint32_t index)
{
    if (index == 0)
        return 0;
    const wchar_t* path = kept_file_path(list, index);
    const wchar_t* previous = kept_file_path(list, index - 1);
    size_t shared = 0;
    for (size_t i = 0; path[i] != L'\0' && previous[i] != L'\0'; ++i) {
        if (CompareStringOrdinal(path + i, 1, previous + i, 1, TRUE) != CSTR_EQUAL)
            break;
        if (path[i] == L'\\')
            shared = i + 1;
    }
    return shared;
}

bool kept_list_holds_folder(const KeptList& list, const wchar_t* relative)
{
    // The paths below the folder start with "<folder>\" and so stand
    // together in the sorted list, from where that prefix would stand.
    const size_t length = wcslen(relative);
    if (length + 2 > kKeptPathCapacity)
        return false;
    wmemcpy(file_path, relative, length);
    wmemcpy(file_path + length, L"\\", 2);
    uint32_t low = 0;
    uint32_t high = list.count;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (compare_kept_paths(kept_file_path(list, middle), file_path) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (low >= list.count)
        return false;
    const wchar_t* candidate = kept_file_path(list, low);
    return wcslen(candidate) > length + 1 &&
           CompareStringOrdinal(candidate, static_cast<int>(length + 1), file_path, static_cast<int>(length + 1),
                                TRUE) == CSTR_EQUAL;
}

bool write_kept_record(HANDLE record, const wchar_t* folder_name, KeptList& list, const wchar_t* directory,
                       bool with_content)
{
    const size_t name_units = wcslen(folder_name);
    if (name_units == 0 || name_units > kKeptRecordMaxFolderNameUnits)
        return false;
    // The whole record in one buffer, written at once.
    size_t size = kKeptRecordHeaderSize + 2 * name_units;
    for (uint32_t i = 0; i < list.count; ++i)
        size += kKeptRecordEntryFixedSize + 2 * wcslen(kept_file_path(list, i));
    if (size > kMaxRecordSize)
        return false;
    auto* bytes = static_cast<unsigned char*>(malloc(size));
    if (bytes == nullptr)
        return false;
    memcpy(bytes, kKeptRecordMagic, sizeof kKeptRecordMagic);
    put_le(bytes + 8, list.count, 4);
    put_le(bytes + 12, with_content ? kKeptRecordWithContent : 0, 4);
    list.program = kept_program_identity();
    list.version = kept_program_version();
    put_le(bytes + 16, list.program, 8);
    put_le(bytes + 24, list.version, 8);
    put_le(bytes + 32, name_units, 4);
    size_t at = kKeptRecordHeaderSize;
    for (size_t u = 0; u < name_units; ++u, at += 2)
        put_le(bytes + at, static_cast<uint16_t>(folder_name[u]), 2);
    bool ok = true;
    for (uint32_t i = 0; ok && i < list.count; ++i) {
        KeptFile& file = list.files[i];
        const wchar_t* relative = kept_file_path(list, i);
        WIN32_FILE_ATTRIBUTE_DATA data;
        ok = make_kept_path(file_path, directory, relative) &&
             GetFileAttributesExW(file_path, GetFileExInfoStandard, &data);
        if (!ok)
            break;
        file.size = size_value(data.nFileSizeHigh, data.nFileSizeLow);
        file.write_time = file_time_value(data.ftLastWriteTime);
        file.hash = 0;
        if (with_content && !kept_content_hash(file_path, file.hash)) {
            ok = false;
            break;
        }
        const size_t units = wcslen(relative);
        put_le(bytes + at, file.size, 8);
        put_le(bytes + at + 8, file.write_time, 8);
        put_le(bytes + at + 16, file.hash, 8);
        put_le(bytes + at + 24, units, 4);
        at += kKeptRecordEntryFixedSize;
        for (size_t u = 0; u < units; ++u, at += 2)
            put_le(bytes + at, static_cast<uint16_t>(relative[u]), 2);
    }
    list.with_content = with_content;
    LARGE_INTEGER start{};
    ok = ok && SetFilePointerEx(record, start, nullptr, FILE_BEGIN) && SetEndOfFile(record) &&
         write_all(record, bytes, size);
    free(bytes);
    return ok;
}
