// A kept later start's content check step by step, on a payload folder as
// a first start leaves it: what opening, reading and hashing the files
// cost under this system, one thread against the check's pool.
//
//   kept_check_steps.exe FOLDER ROUNDS
//
// Lists FOLDER's files and hashes them once (not timed), then for each
// round runs every variant (the order rotating by round), timed inside
// the process. One line per variant and round:
//   variant=NAME round=R us=U files=N bytes=B
// and once: processors=P workers=W
//
// Variants:
//   attributes   GetFileAttributesExW per file (the check without content)
//   open         CreateFileW and CloseHandle per file, one thread
//   read         open, 1 MiB reads to the end, close, one thread
//   map          open, a mapping of the whole file, one byte of each page
//                read, unmapped, closed, one thread
//   hash         XXH64 over the files' bytes held in memory, one thread
//   hash-fnv     the byte-serial FNV-1a of earlier records, the same way
//   check-1      kept_files_match with the content, the process's affinity
//                set to one processor (the pool of one: this thread alone)
//   check-2      the same, affinity two processors (a pool of two)
//   check-4      the same, affinity four processors
//   check-pool   kept_files_match with the content, every processor
//   check-none   kept_files_match without the content
#include "run_directory/kept_content_check.h"
#include "run_directory/kept_listing.h"
#include "run_directory/kept_paths.h"
#include "run_directory/kept_record.h"

#include <windows.h>

#include <common/xxhash.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD kReadSize = 1u << 20;

LARGE_INTEGER frequency;

double now_us()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

std::vector<std::wstring> paths;
std::vector<std::string> contents;
unsigned char* buffer;
uint64_t sink;

std::wstring full_path(const wchar_t* folder, uint32_t index, const KeptList& list)
{
    wchar_t path[kKeptPathCapacity];
    if (!make_kept_path(path, folder, kept_file_path(list, index)))
        abort();
    return path;
}

void attributes()
{
    for (const std::wstring& path : paths) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
            abort();
        sink += data.nFileSizeLow;
    }
}

HANDLE open_file(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        abort();
    return file;
}

void open_only()
{
    for (const std::wstring& path : paths)
        CloseHandle(open_file(path));
}

void read_all()
{
    for (const std::wstring& path : paths) {
        HANDLE file = open_file(path);
        DWORD got = 0;
        while (ReadFile(file, buffer, kReadSize, &got, nullptr) && got > 0)
            sink += buffer[got - 1];
        CloseHandle(file);
    }
}

void map_all()
{
    for (const std::wstring& path : paths) {
        HANDLE file = open_file(path);
        LARGE_INTEGER size;
        GetFileSizeEx(file, &size);
        if (size.QuadPart > 0) {
            HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
            if (mapping == nullptr)
                abort();
            auto* view = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
            if (view == nullptr)
                abort();
            for (LONGLONG at = 0; at < size.QuadPart; at += 4096)
                sink += view[at];
            UnmapViewOfFile(view);
            CloseHandle(mapping);
        }
        CloseHandle(file);
    }
}

void hash_xxh64()
{
    for (const std::string& bytes : contents)
        sink += XXH64(bytes.data(), bytes.size(), 0);
}

void hash_fnv()
{
    for (const std::string& bytes : contents) {
        uint64_t hash = 0xCBF29CE484222325ull;
        for (unsigned char c : bytes)
            hash = (hash ^ c) * 0x100000001B3ull;
        sink += hash;
    }
}

const KeptList* checked;
const wchar_t* checked_folder;
DWORD_PTR process_mask;

void check_with(DWORD_PTR mask, bool content)
{
    SetProcessAffinityMask(GetCurrentProcess(), mask);
    if (!kept_files_match(*checked, checked_folder, content))
        abort();
    SetProcessAffinityMask(GetCurrentProcess(), process_mask);
}

// The lowest `count` processors of the process's affinity.
DWORD_PTR lowest(int count)
{
    DWORD_PTR mask = 0;
    for (int bit = 0; bit < 64 && count > 0; ++bit) {
        if ((process_mask >> bit) & 1) {
            mask |= DWORD_PTR{1} << bit;
            --count;
        }
    }
    return mask;
}

struct Variant {
    const char* name;
    void (*run)();
};

const Variant variants[] = {
    {"attributes", attributes},
    {"open", open_only},
    {"read", read_all},
    {"map", map_all},
    {"hash", hash_xxh64},
    {"hash-fnv", hash_fnv},
    {"check-1", [] { check_with(lowest(1), true); }},
    {"check-2", [] { check_with(lowest(2), true); }},
    {"check-4", [] { check_with(lowest(4), true); }},
    {"check-pool", [] { check_with(process_mask, true); }},
    {"check-none", [] { check_with(process_mask, false); }},
};

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: kept_check_steps FOLDER ROUNDS\n");
        return 2;
    }
    QueryPerformanceFrequency(&frequency);
    const wchar_t* folder = argv[1];
    const int rounds = _wtoi(argv[2]);
    KeptList list{};
    if (!list_payload_files(folder, list)) {
        fprintf(stderr, "cannot list %ls\n", folder);
        return 1;
    }
    uint64_t bytes = 0;
    buffer = static_cast<unsigned char*>(VirtualAlloc(nullptr, kReadSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    for (uint32_t i = 0; i < list.count; ++i) {
        paths.push_back(full_path(folder, i, list));
        if (!kept_content_hash(paths.back().c_str(), list.files[i].hash))
            abort();
        std::string content(list.files[i].size, '\0');
        HANDLE file = open_file(paths.back());
        DWORD got = 0;
        for (size_t at = 0; at < content.size(); at += got) {
            if (!ReadFile(file, &content[at], static_cast<DWORD>(content.size() - at), &got, nullptr) || got == 0)
                abort();
        }
        CloseHandle(file);
        bytes += content.size();
        contents.push_back(std::move(content));
    }
    list.with_content = true;
    checked = &list;
    checked_folder = folder;
    DWORD_PTR system_mask = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask);
    printf("processors=%d workers=%u\n", __builtin_popcountll(process_mask), check_worker_count(list.count, bytes));
    const int count = static_cast<int>(sizeof variants / sizeof variants[0]);
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < count; ++k) {
            const Variant& variant = variants[(k + round) % count];
            const double start = now_us();
            variant.run();
            const double took = now_us() - start;
            printf("variant=%s round=%d us=%.0f files=%u bytes=%llu\n", variant.name, round, took, list.count,
                   static_cast<unsigned long long>(bytes));
        }
    }
    fflush(stdout);
    free_kept_list(list);
    return sink == 42 ? 3 : 0;
}
