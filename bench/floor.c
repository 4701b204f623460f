/* The floor of the many-files bench: the simplest program that makes an
 * application folder's folders and files from memory and deletes them
 * again, on one thread, each phase timed inside the process.
 *
 *   floor.exe SOURCE_DIR
 *       Reads every file below SOURCE_DIR into memory (not timed), then, in
 *       %TEMP%\floor_<process id>:
 *         make:   CreateDirectoryW for every folder (parents first) and
 *                 CreateFileW (CREATE_NEW), one WriteFile of the whole
 *                 content, CloseHandle for every file, in the order of a
 *                 walk of the source (a folder, its files, its subfolders)
 *         delete: DeleteFileW for every file, RemoveDirectoryW for every
 *                 folder, deepest first
 *       and prints one line:
 *         files=N folders=M bytes=B make_us=U delete_us=U
 *       Exit code 0 when every call succeeded and nothing is left, 1 if not.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

typedef struct {
    wchar_t* relative; /* below the root, no leading separator */
    unsigned char* content;
    DWORD size;
    int folder;
} Item;

static Item* items;
static size_t item_count, item_capacity;
static size_t file_count, folder_count;
static unsigned long long byte_count;

static void add_item(const wchar_t* relative, int folder, unsigned char* content, DWORD size)
{
    if (item_count == item_capacity) {
        item_capacity = item_capacity ? 2 * item_capacity : 1024;
        items = (Item*)realloc(items, item_capacity * sizeof(Item));
        if (!items)
            exit(2);
    }
    items[item_count].relative = _wcsdup(relative);
    items[item_count].content = content;
    items[item_count].size = size;
    items[item_count].folder = folder;
    ++item_count;
}

static unsigned char* read_whole(const wchar_t* path, DWORD* size)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fwprintf(stderr, L"floor: cannot read %ls (%lu)\n", path, GetLastError());
        exit(2);
    }
    *size = GetFileSize(file, NULL);
    unsigned char* content = (unsigned char*)malloc(*size ? *size : 1);
    DWORD got = 0;
    if (!content || (*size && (!ReadFile(file, content, *size, &got, NULL) || got != *size))) {
        fwprintf(stderr, L"floor: cannot read %ls\n", path);
        exit(2);
    }
    CloseHandle(file);
    return content;
}

/* Files of the folder first, then its subfolders, each in listing order. */
static void load(const wchar_t* source, const wchar_t* relative)
{
    wchar_t pattern[4096], path[4096], child[4096];
    swprintf(pattern, 4096, L"%ls%ls%ls\\*", source, *relative ? L"\\" : L"", relative);
    WIN32_FIND_DATAW found;
    for (int pass = 0; pass < 2; ++pass) {
        HANDLE search = FindFirstFileW(pattern, &found);
        if (search == INVALID_HANDLE_VALUE)
            return;
        do {
            if (!wcscmp(found.cFileName, L".") || !wcscmp(found.cFileName, L".."))
                continue;
            const int folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (folder != pass)
                continue;
            swprintf(child, 4096, L"%ls%ls%ls", relative, *relative ? L"\\" : L"", found.cFileName);
            if (folder) {
                add_item(child, 1, NULL, 0);
                ++folder_count;
                load(source, child);
            } else {
                DWORD size = 0;
                swprintf(path, 4096, L"%ls\\%ls", source, child);
                unsigned char* content = read_whole(path, &size);
                add_item(child, 0, content, size);
                ++file_count;
                byte_count += size;
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
}

static long long elapsed_us(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency)
{
    return (to.QuadPart - from.QuadPart) * 1000000 / frequency.QuadPart;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        fwprintf(stderr, L"usage: floor.exe SOURCE_DIR\n");
        return 2;
    }
    load(argv[1], L"");

    wchar_t temp[MAX_PATH + 1], root[4096], path[4096];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH)
        return 2;
    swprintf(root, 4096, L"%lsfloor_%lu", temp, GetCurrentProcessId());

    int failures = 0;
    LARGE_INTEGER frequency, t0, t1, t2;
    QueryPerformanceFrequency(&frequency);

    QueryPerformanceCounter(&t0);
    if (!CreateDirectoryW(root, NULL))
        ++failures;
    for (size_t i = 0; i < item_count; ++i) {
        swprintf(path, 4096, L"%ls\\%ls", root, items[i].relative);
        if (items[i].folder) {
            if (!CreateDirectoryW(path, NULL))
                ++failures;
            continue;
        }
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            ++failures;
            continue;
        }
        DWORD written = 0;
        if (items[i].size && (!WriteFile(file, items[i].content, items[i].size, &written, NULL) ||
                              written != items[i].size))
            ++failures;
        CloseHandle(file);
    }
    QueryPerformanceCounter(&t1);
    /* Files first, then folders from the last made (the deepest) back. */
    for (size_t i = 0; i < item_count; ++i) {
        if (items[i].folder)
            continue;
        swprintf(path, 4096, L"%ls\\%ls", root, items[i].relative);
        if (!DeleteFileW(path))
            ++failures;
    }
    for (size_t i = item_count; i-- > 0;) {
        if (!items[i].folder)
            continue;
        swprintf(path, 4096, L"%ls\\%ls", root, items[i].relative);
        if (!RemoveDirectoryW(path))
            ++failures;
    }
    if (!RemoveDirectoryW(root))
        ++failures;
    QueryPerformanceCounter(&t2);

    if (GetFileAttributesW(root) != INVALID_FILE_ATTRIBUTES)
        ++failures;
    printf("files=%zu folders=%zu bytes=%llu make_us=%lld delete_us=%lld failures=%d\n", file_count, folder_count,
           byte_count, elapsed_us(t0, t1, frequency), elapsed_us(t1, t2, frequency), failures);
    fflush(stdout);
    return failures ? 1 : 0;
}
