// The records a launcher stub carries (empty here), the entry point of the
// unit test programs, and the helpers of unit_support.h.
#include "unit_support.h"

#include "base/reporters.h"
#include "launcher/start_command.h"
#include "payload/payload_blob.h"
#include "runtime_env/kept_mode.h"
#include "whole_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

extern "C" {
extern const PayloadLocation tarnwick_payload_location = {{}, 0, 0};
extern const wchar_t tarnwick_version_text[] = L"1.0.335.0";
extern const wchar_t tarnwick_run_base[] = L"";
// Room for a kept directory's name, which a test may write in.
extern const wchar_t tarnwick_kept_directory[kKeptDirectoryNameCapacity] = L"";
extern const uint32_t tarnwick_kept_options = 0;
extern const KeptProgram tarnwick_kept_program = {0, 0};
extern const uint32_t tarnwick_progress_options = 0;
// Writable by a test that starts a program or leaves console events to it.
extern const wchar_t tarnwick_start_command[kStartCommandCapacity] = L"";
extern const uint32_t tarnwick_start_options = 0;
int _dowildcard = 0;
}

extern "C" decltype(&GetProcAddress) __imp_GetProcAddress;

namespace {
QueryValueFunction registry_query;
decltype(&GetProcAddress) system_get_proc_address;

FARPROC WINAPI get_proc_address_with_registry_query(HMODULE module, LPCSTR name)
{
    if (strcmp(name, "NtQueryValueKey") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(registry_query));
    return system_get_proc_address(module, name);
}
}  // namespace

RegistryQuerySwap::RegistryQuerySwap(QueryValueFunction query)
    : swap_(&__imp_GetProcAddress, &get_proc_address_with_registry_query)
{
    registry_query = query;
    system_get_proc_address = swap_.original<decltype(&GetProcAddress)>();
}

int wmain(int argc, wchar_t** argv)
{
    testing::InitGoogleTest(&argc, argv);
    configure_abnormal_end();
    return RUN_ALL_TESTS();
}

void* ImportSwap::exchange(void* value)
{
    DWORD protection = 0;
    if (!VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection))
        std::abort();
    void* previous = *slot_;
    *slot_ = value;
    VirtualProtect(slot_, sizeof *slot_, protection, &protection);
    FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
    return previous;
}

void clear_handoff_variables()
{
    for (const wchar_t* name : {L"ZARVEL_ONEFILE_PARENT", L"ZARVEL_ONEFILE_TIME_US", L"ZARVEL_ONEFILE_RANDOM",
                                L"ZARVEL_ONEFILE_START", L"ZARVEL_ONEFILE_DIRECTORY", L"ZARVEL_ORIGINAL_ARGV0"})
        SetEnvironmentVariableW(name, nullptr);
}

std::wstring system_env(const wchar_t* name)
{
    // 32,768 units at most: larger sizes do not pass through every
    // implementation of the call unharmed.
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size())
        return {};
    return std::wstring(buffer.data(), n);
}

namespace {
std::vector<std::wstring> scratch_made;

// A death test's child runs its test from the start and ends inside it, past
// the test's own clean-up: what it made goes when it exits.
void remove_scratch_at_exit()
{
    for (const std::wstring& path : scratch_made)
        remove_tree(path);
}
}  // namespace

std::wstring make_scratch_directory(const wchar_t* tag, const wchar_t* parent)
{
    if (scratch_made.empty())
        atexit(remove_scratch_at_exit);
    wchar_t temp[MAX_PATH + 1];
    if (parent == nullptr) {
        DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        if (n == 0 || n > MAX_PATH)
            std::abort();
        parent = temp;
    }
    std::wstring path = std::wstring(parent) + L"tw_unit_" + tag + L"_" + std::to_wstring(GetCurrentProcessId());
    remove_tree(path);
    if (!CreateDirectoryW(path.c_str(), nullptr))
        std::abort();
    scratch_made.push_back(path);
    return path;
}

// Its own walk, not the launcher's, on extended-length paths so that trees
// past MAX_PATH go too.
void remove_tree(const std::wstring& path)
{
    const std::wstring full = path.compare(0, 4, L"\\\\?\\") == 0 ? path : L"\\\\?\\" + path;
    DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(full.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (!DeleteFileW(full.c_str()))
            RemoveDirectoryW(full.c_str());
        return;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((full + L"\\*").c_str(), &found);
    std::vector<std::wstring> names;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                names.push_back(name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // Listed first, removed after: a listing may end early once entries go.
    for (const std::wstring& name : names)
        remove_tree(full + L"\\" + name);
    RemoveDirectoryW(full.c_str());
}

std::string regex_escaped(const char* text)
{
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (strchr("\\^$.|?*+()[]{}", *p) != nullptr)
            out += '\\';
        out += *p;
    }
    return out;
}

int count_entries(const std::wstring& path)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    int entries = 0;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            entries += wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0;
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return entries;
}

bool is_directory(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void write_file(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        std::abort();
    DWORD written = 0;
    WriteFile(file, "x", 1, &written, nullptr);
    CloseHandle(file);
}

void write_bytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        std::abort();
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    CloseHandle(file);
    if (!ok)
        std::abort();
}

std::string read_bytes(const std::wstring& path)
{
    std::string bytes;
    return read_whole_file(path.c_str(), bytes) ? bytes : "<missing>";
}

void rewrite_keeping_time(const std::wstring& path, const std::string& bytes)
{
    WIN32_FILE_ATTRIBUTE_DATA before;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &before))
        std::abort();
    write_bytes(path, bytes);
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        std::abort();
    SetFileTime(file, nullptr, nullptr, &before.ftLastWriteTime);
    CloseHandle(file);
}

Argv0Swap::Argv0Swap(const wchar_t* value) : saved_(__wargv[0])
{
    __wargv[0] = const_cast<wchar_t*>(value);
}

Argv0Swap::~Argv0Swap()
{
    __wargv[0] = saved_;
}
