// The removal of a run directory step by step, against the floor's plain
// deletes, on the many-files folder: which of the calls that a checked
// removal makes per entry cost what, under this system.
//
//   removal_steps.exe SOURCE_DIR ROUNDS [VARIANT ...]
//
// Reads SOURCE_DIR into memory, then for each round and each variant (the
// order rotating by round) makes the folder in %TEMP%\steps_<pid> (not
// timed), removes it as the variant does (timed inside the process, with
// the time of each step summed over the entries) and checks that it is
// gone. One line per variant and round:
//   variant=NAME round=R total_us=U list_us=U open_us=U check_us=U mark_us=U close_us=U dirs_us=U left=N
//
// Variants:
//   floor       DeleteFileW per file, RemoveDirectoryW per folder, deepest
//               first (the floor program's delete phase)
//   before      remove_directory_tree of an earlier revision (compiled in
//               with its names prefixed by before_, see removal_steps.py)
//   after       remove_directory_tree of this tree (run_directory/), the walk alone
//   after-hN    the same with N helper threads (what the end of a run does
//               with one fewer than the processors)
//   path        the walk of the removal before this bench: a listing by path
//               (FindFirstFileExW), each entry opened by its full path,
//               GetFileInformationByHandle, its name on the volume,
//               the delete disposition, close
//   path-noinfo path without GetFileInformationByHandle
//   rel         the listing of a held directory handle (NtQueryDirectoryFile),
//               each entry opened relative to it (NtCreateFile with a
//               RootDirectory), its name on the volume, the disposition, close
//   rel-nocheck rel without the name (unsafe under Wine: measured only)
//   rel-ex      rel with the disposition's extended form (POSIX semantics,
//               read-only ignored) where the system takes it
//   rel-doc     rel-nocheck, opened with FILE_DELETE_ON_CLOSE instead of a
//               disposition (what DeleteFileW does; unsafe, measured only)
//   rel-obj     rel, the check by the handle's object name (volume and path
//               in one query) instead of its name on the volume
//   path-obj    rel-obj, but each file opened by its full path
#include "run_directory/entry_identity.h"
#include "run_directory/tree_removal.h"

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

void before_remove_directory_tree(const wchar_t* directory, const wchar_t* name_on_volume);

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                               FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);

namespace {

struct Item {
    std::wstring relative;
    std::vector<char> content;
    bool folder;
};
std::vector<Item> items;

struct Steps {
    int64_t list, open, check, mark, close, dirs;
};

int64_t now()
{
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

int64_t frequency()
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
}

void load(const std::wstring& source, const std::wstring& relative)
{
    WIN32_FIND_DATAW found;
    for (int pass = 0; pass < 2; ++pass) {
        HANDLE search = FindFirstFileW((source + (relative.empty() ? L"" : L"\\" + relative) + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return;
        do {
            if (!wcscmp(found.cFileName, L".") || !wcscmp(found.cFileName, L".."))
                continue;
            const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (folder != (pass == 1))
                continue;
            std::wstring child = relative.empty() ? found.cFileName : relative + L"\\" + found.cFileName;
            Item item{child, {}, folder};
            if (!folder) {
                HANDLE f = CreateFileW((source + L"\\" + child).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
                DWORD size = GetFileSize(f, nullptr), got = 0;
                item.content.resize(size);
                if (size)
                    ReadFile(f, item.content.data(), size, &got, nullptr);
                CloseHandle(f);
            }
            items.push_back(std::move(item));
            if (folder)
                load(source, child);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
}

void make_tree(const std::wstring& root)
{
    CreateDirectoryW(root.c_str(), nullptr);
    for (const Item& item : items) {
        const std::wstring path = root + L"\\" + item.relative;
        if (item.folder) {
            CreateDirectoryW(path.c_str(), nullptr);
            continue;
        }
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        DWORD written = 0;
        if (!item.content.empty())
            WriteFile(f, item.content.data(), static_cast<DWORD>(item.content.size()), &written, nullptr);
        CloseHandle(f);
    }
}

// Entries left below root (root counts as one).
int count_left(const std::wstring& root)
{
    if (GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES)
        return 0;
    int left = 1;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((root + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return left;
    do {
        if (!wcscmp(found.cFileName, L".") || !wcscmp(found.cFileName, L".."))
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            left += count_left(root + L"\\" + found.cFileName);
        else
            ++left;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return left;
}

// ---- floor -------------------------------------------------------------------

void remove_floor(const std::wstring& root, Steps& s)
{
    int64_t t = now();
    for (const Item& item : items)
        if (!item.folder)
            DeleteFileW((root + L"\\" + item.relative).c_str());
    s.close += now() - t;
    t = now();
    for (size_t i = items.size(); i-- > 0;)
        if (items[i].folder)
            RemoveDirectoryW((root + L"\\" + items[i].relative).c_str());
    RemoveDirectoryW(root.c_str());
    s.dirs += now() - t;
}

// ---- by path -----------------------------------------------------------------

thread_local VolumeName volume_name;

bool name_is(HANDLE h, const std::wstring& expected)
{
    return read_name_on_volume(h, volume_name) &&
           CompareStringOrdinal(volume_name.name, static_cast<int>(volume_name.length), expected.c_str(), -1, TRUE) ==
               CSTR_EQUAL;
}

// expected: the name on the volume ("\dir\...") that path must have.
void remove_by_path(const std::wstring& path, const std::wstring& expected, bool info_step, Steps& s)
{
    std::vector<std::pair<std::wstring, DWORD>> entries;
    int64_t t = now();
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(found.cFileName, L".") && wcscmp(found.cFileName, L".."))
                entries.emplace_back(found.cFileName, found.dwFileAttributes);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    s.list += now() - t;
    for (const auto& [name, attributes] : entries) {
        const std::wstring child = path + L"\\" + name;
        const std::wstring child_expected = expected + L"\\" + name;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            remove_by_path(child, child_expected, info_step, s);
            continue;
        }
        t = now();
        HANDLE h = CreateFileW(child.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        s.open += now() - t;
        if (h == INVALID_HANDLE_VALUE)
            continue;
        t = now();
        BY_HANDLE_FILE_INFORMATION info;
        bool ok = true;
        if (info_step)
            ok = GetFileInformationByHandle(h, &info) != FALSE;
        ok = ok && name_is(h, child_expected);
        s.check += now() - t;
        t = now();
        FILE_DISPOSITION_INFO disposition{TRUE};
        if (ok)
            SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
        s.mark += now() - t;
        t = now();
        CloseHandle(h);
        s.close += now() - t;
    }
    t = now();
    HANDLE h = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        if (name_is(h, expected)) {
            FILE_DISPOSITION_INFO disposition{TRUE};
            SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
        }
        CloseHandle(h);
    }
    s.dirs += now() - t;
}

// ---- relative to a held directory handle ---------------------------------------

enum class Rel { checked, nocheck, ex, doc, object, path_object };

// The handle's name in the object namespace: the volume's device (or the
// drive) and the path on it, in one query.
struct ObjectName {
    UNICODE_STRING name;
    wchar_t buffer[kExtendedPathCapacity + 1];
};
thread_local ObjectName object_name;

bool object_name_is(HANDLE h, const std::wstring& expected)
{
    ULONG got = 0;
    if (NtQueryObject(h, static_cast<OBJECT_INFORMATION_CLASS>(1), &object_name, sizeof object_name, &got) < 0)
        return false;
    return CompareStringOrdinal(object_name.name.Buffer, object_name.name.Length / 2, expected.c_str(), -1, TRUE) ==
           CSTR_EQUAL;
}

HANDLE open_relative(HANDLE directory, const wchar_t* name, ACCESS_MASK access, ULONG options)
{
    UNICODE_STRING u;
    u.Buffer = const_cast<wchar_t*>(name);
    u.Length = u.MaximumLength = static_cast<USHORT>(wcslen(name) * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &u, 0, directory, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE h = nullptr;
    NTSTATUS status = NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                   options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    return status >= 0 ? h : INVALID_HANDLE_VALUE;
}

struct Listed {
    std::wstring name;
    ULONG attributes;
};

// Every entry of the directory through its handle.
std::vector<Listed> list_handle(HANDLE directory)
{
    std::vector<Listed> out;
    alignas(8) static thread_local unsigned char buffer[64 * 1024];
    IO_STATUS_BLOCK io;
    BOOLEAN restart = TRUE;
    for (;;) {
        NTSTATUS status = NtQueryDirectoryFile(directory, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                               static_cast<FILE_INFORMATION_CLASS>(2) /* FileFullDirectoryInformation */,
                                               FALSE, nullptr, restart);
        restart = FALSE;
        if (status < 0)
            break;
        for (unsigned char* p = buffer;;) {
            struct Full {
                ULONG next;
                ULONG index;
                LARGE_INTEGER times[4];
                LARGE_INTEGER end, allocation;
                ULONG attributes;
                ULONG name_length;
                ULONG ea_size;
                WCHAR name[1];
            };
            Full* e = reinterpret_cast<Full*>(p);
            std::wstring name(e->name, e->name_length / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                out.push_back({name, e->attributes});
            if (e->next == 0)
                break;
            p += e->next;
        }
    }
    return out;
}

std::atomic<int> ex_taken{0};

bool mark_for_delete(HANDLE h, Rel how)
{
    if (how == Rel::ex) {
        FILE_DISPOSITION_INFO_EX ex{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                    FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
        IO_STATUS_BLOCK io;
        // FileDispositionInformationEx
        if (NtSetInformationFile(h, &io, &ex, sizeof ex, static_cast<FILE_INFORMATION_CLASS>(64)) >= 0) {
            ++ex_taken;
            return true;
        }
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

void remove_file_relative(HANDLE directory, const std::wstring& path, const Listed& entry, const std::wstring& expected,
                          Rel how, Steps& s)
{
    int64_t t = now();
    const ULONG options = FILE_NON_DIRECTORY_FILE | (how == Rel::doc ? FILE_DELETE_ON_CLOSE : 0);
    HANDLE h = how == Rel::path_object
                   ? CreateFileW((path + L"\\" + entry.name).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                   : open_relative(directory, entry.name.c_str(), DELETE | FILE_READ_ATTRIBUTES, options);
    s.open += now() - t;
    if (h == INVALID_HANDLE_VALUE)
        return;
    bool ok = true;
    if (how == Rel::checked || how == Rel::ex || how == Rel::object || how == Rel::path_object) {
        t = now();
        ok = how == Rel::object || how == Rel::path_object ? object_name_is(h, expected + L"\\" + entry.name)
                                : name_is(h, expected + L"\\" + entry.name);
        s.check += now() - t;
    }
    if (ok && how != Rel::doc) {
        t = now();
        mark_for_delete(h, how);
        s.mark += now() - t;
    }
    t = now();
    CloseHandle(h);
    s.close += now() - t;
}

// directory: held with FILE_LIST_DIRECTORY; expected: its name on the volume.
void remove_relative(HANDLE directory, const std::wstring& path, const std::wstring& expected, Rel how, Steps& s)
{
    int64_t t = now();
    std::vector<Listed> entries = list_handle(directory);
    s.list += now() - t;
    for (const Listed& e : entries) {
        if (!(e.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            remove_file_relative(directory, path, e, expected, how, s);
            continue;
        }
        t = now();
        HANDLE sub = open_relative(directory, e.name.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                   FILE_DIRECTORY_FILE);
        const std::wstring sub_expected = expected + L"\\" + e.name;
        const bool ok = sub != INVALID_HANDLE_VALUE &&
                        (how == Rel::nocheck || how == Rel::doc ||
                         (how == Rel::object || how == Rel::path_object ? object_name_is(sub, sub_expected)
                                                                        : name_is(sub, sub_expected)));
        s.dirs += now() - t;
        if (ok)
            remove_relative(sub, path + L"\\" + e.name, sub_expected, how, s);
        t = now();
        if (sub != INVALID_HANDLE_VALUE)
            CloseHandle(sub);
        HANDLE del = open_relative(directory, e.name.c_str(), DELETE, FILE_DIRECTORY_FILE);
        if (del != INVALID_HANDLE_VALUE) {
            mark_for_delete(del, how);
            CloseHandle(del);
        }
        s.dirs += now() - t;
    }
}

void remove_relative_root(const std::wstring& root, Rel how, Steps& s)
{
    int64_t t = now();
    HANDLE h = CreateFileW(root.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    std::wstring expected;
    if (how == Rel::object || how == Rel::path_object) {
        ULONG got = 0;
        NtQueryObject(h, static_cast<OBJECT_INFORMATION_CLASS>(1), &object_name, sizeof object_name, &got);
        expected.assign(object_name.name.Buffer, object_name.name.Length / 2);
    } else {
        read_name_on_volume(h, volume_name);
        expected.assign(volume_name.name, volume_name.length);
    }
    s.dirs += now() - t;
    remove_relative(h, root, expected, how, s);
    t = now();
    CloseHandle(h);
    h = CreateFileW(root.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    mark_for_delete(h, how);
    CloseHandle(h);
    s.dirs += now() - t;
}

void remove_path_root(const std::wstring& root, bool info_step, Steps& s)
{
    HANDLE h = CreateFileW(root.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    read_name_on_volume(h, volume_name);
    CloseHandle(h);
    remove_by_path(root, std::wstring(volume_name.name, volume_name.length), info_step, s);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        fwprintf(stderr, L"usage: removal_steps.exe SOURCE_DIR ROUNDS [VARIANT ...]\n");
        return 2;
    }
    load(argv[1], L"");
    const int rounds = _wtoi(argv[2]);
    std::vector<std::wstring> variants;
    for (int i = 3; i < argc; ++i)
        variants.push_back(argv[i]);
    if (variants.empty())
        variants = {L"floor", L"before", L"after", L"after-h1", L"path", L"path-noinfo", L"rel", L"rel-obj",
                    L"rel-nocheck", L"rel-ex", L"rel-doc", L"path-obj"};
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring root = std::wstring(temp) + L"steps_" + std::to_wstring(GetCurrentProcessId());
    const std::wstring extended = L"\\\\?\\" + root;
    const double us = 1e6 / static_cast<double>(frequency());
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < variants.size(); ++k) {
            const std::wstring& v = variants[(k + round) % variants.size()];
            const int64_t made = now();
            make_tree(root);
            const int64_t make_time = now() - made;
            Steps s{};
            const int64_t t = now();
            if (v == L"floor")
                remove_floor(root, s);
            else if (v == L"after")
                remove_directory_tree(root.c_str());
            else if (v.rfind(L"after-h", 0) == 0)
                remove_directory_tree(root.c_str(), nullptr, static_cast<unsigned>(_wtoi(v.c_str() + 7)));
            else if (v == L"before")
                before_remove_directory_tree(root.c_str(), nullptr);
            else if (v == L"path" || v == L"path-noinfo")
                remove_path_root(extended, v == L"path", s);
            else if (v == L"rel")
                remove_relative_root(extended, Rel::checked, s);
            else if (v == L"rel-nocheck")
                remove_relative_root(extended, Rel::nocheck, s);
            else if (v == L"rel-ex")
                remove_relative_root(extended, Rel::ex, s);
            else if (v == L"rel-doc")
                remove_relative_root(extended, Rel::doc, s);
            else if (v == L"rel-obj")
                remove_relative_root(extended, Rel::object, s);
            else if (v == L"path-obj")
                remove_relative_root(extended, Rel::path_object, s);
            const int64_t total = now() - t;
            const int left = count_left(root);
            printf("variant=%ls round=%d make_us=%.0f total_us=%.0f list_us=%.0f open_us=%.0f check_us=%.0f mark_us=%.0f "
                   "close_us=%.0f dirs_us=%.0f left=%d\n",
                   v.c_str(), round, make_time * us, total * us, s.list * us, s.open * us, s.check * us, s.mark * us, s.close * us,
                   s.dirs * us, left);
            fflush(stdout);
            if (left)
                remove_directory_tree(root.c_str());
        }
    }
    printf("one-call deletions taken: %d\n", ex_taken.load());
    return 0;
}
