#include "run_directory/kept_record.h"

#include "run_directory/kept_content_check.h"
#include "run_directory/kept_paths.h"
#include "runtime_env/kept_mode.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {
// A record beyond this size is not one of ours.
constexpr DWORD kMaxRecordSize = 64u << 20;
// Paths of files below a directory, in the extended form.
wchar_t file_path[kKeptPathCapacity];

void put_le(unsigned char* p, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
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
        file.size = kept_size_value(data.nFileSizeHigh, data.nFileSizeLow);
        file.write_time = kept_time_value(data.ftLastWriteTime);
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
