// The shim's Windows: wide strings of 2-byte units, an environment, files
// and folders in memory, and the few items of the launcher's other floors
// that the readers reach (the payload's place, the known folders, the
// version text, the executable's own path).
#define SHIM_NO_REDIRECTS
#include "launcher_prelude.h"

#include "shim.h"
#include "windows.h"

#include "base/run_state.h"
#include "payload/payload_blob.h"
#include "runtime_env/executable_identity.h"
#include "runtime_env/known_folder.h"
#include "runtime_env/private_directory.h"
#include "runtime_env/version_text.h"

#include <map>
#include <set>

namespace {
// Only the pointer is kept, so the bytes handed to shim_set_payload must outlive each launcher
// call that reads them.
const unsigned char* payload_blob = nullptr;
uint64_t payload_size = 0;
std::map<std::u16string, std::u16string> environment;
std::vector<ShimFile> files_written;
// The value is an index, not a pointer, because files_written may move its elements as it grows.
std::map<uintptr_t, size_t> open_files;  // handle -> its file in files_written
// shim_reset leaves this counter running, so a handle kept from before a reset matches no file
// opened after it. Starting above zero keeps the first handle from being null.
uintptr_t next_handle = 16;
std::set<std::u16string> folders;  // upper-cased
DWORD last_error = 0;
SECURITY_ATTRIBUTES private_attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};

// Capitals lie 0x20 below the small letters in both ranges: 0xE9 becomes 0xC9, 0x3B1 becomes
// 0x391. The division sign 0xF7 is left out because 0xD7 is the multiplication sign, and final
// sigma 0x3C2 because 0x3A2 is no letter. A unit outside the ranges comes back unchanged.
wchar_t upper(wchar_t c)
{
    if (c >= L'a' && c <= L'z')
        return static_cast<wchar_t>(c - L'a' + L'A');
    // Latin-1 and Greek small letters as the system's table maps them.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2))
        return static_cast<wchar_t>(c - 0x20);
    return c;
}

std::u16string folded(const wchar_t* s)
{
    std::u16string out;
    for (; *s != L'\0'; ++s)
        out.push_back(static_cast<char16_t>(upper(*s)));
    return out;
}

std::u16string text(const wchar_t* s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s), shim_wcslen(s));
}

// Follows the Win32 convention for sizes: the length without the terminator when the value fits,
// else the room needed with it, leaving out untouched. "abc" gives 3 for size 4, but 4 for size 3,
// so a result below size means success.
DWORD copy_out(const std::u16string& value, wchar_t* out, DWORD size)
{
    if (value.size() + 1 > size)
        return static_cast<DWORD>(value.size() + 1);
    for (size_t i = 0; i < value.size(); ++i)
        out[i] = static_cast<wchar_t>(value[i]);
    out[value.size()] = L'\0';
    return static_cast<DWORD>(value.size());
}
}  // namespace

// --- the harness's side ---------------------------------------------------

void shim_reset()
{
    payload_blob = nullptr;
    payload_size = 0;
    environment.clear();
    files_written.clear();
    // Goes together with files_written: an index left here would point past the emptied vector.
    open_files.clear();
    folders.clear();
    last_error = 0;
    const wchar_t directory[] = L"C:\\run";
    // The array's size counts the terminator, so 7 units are copied and run_directory ends
    // properly.
    shim_wmemcpy(run_directory, directory, sizeof directory / sizeof directory[0]);
    run_directory_made.store(false);
    console_event_seen.store(false);
}

void shim_set_payload(const unsigned char* blob, uint64_t size)
{
    // Call this after shim_reset, which drops the blob again.
    payload_blob = blob;
    payload_size = size;
}

void shim_set_environment(const std::u16string& name, const std::u16string& value)
{
    environment[name] = value;
}

const std::vector<ShimFile>& shim_files_written()
{
    // A reference to the live list: later calls of CreateFileW and WriteFile change it, and
    // shim_reset empties it.
    return files_written;
}

int shim_open_files()
{
    return static_cast<int>(open_files.size());
}

// --- wide strings of 2-byte units -------------------------------------------

size_t shim_wcslen(const wchar_t* s)
{
    size_t n = 0;
    while (s[n] != L'\0')
        ++n;
    return n;
}

// Units compare as unsigned 16-bit values. A shared terminator ends the loop early, so nothing
// behind the end of either string is read even when n is larger.
int shim_wcsncmp(const wchar_t* a, const wchar_t* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return static_cast<uint16_t>(a[i]) < static_cast<uint16_t>(b[i]) ? -1 : 1;
        if (a[i] == L'\0')
            return 0;
    }
    return 0;
}

int shim_wcscmp(const wchar_t* a, const wchar_t* b)
{
    // SIZE_MAX takes the limit away; the terminators alone end the comparison.
    return shim_wcsncmp(a, b, SIZE_MAX);
}

int shim_wcsicmp(const wchar_t* a, const wchar_t* b)
{
    for (;; ++a, ++b) {
        const wchar_t x = upper(*a);
        const wchar_t y = upper(*b);
        if (x != y)
            return static_cast<uint16_t>(x) < static_cast<uint16_t>(y) ? -1 : 1;
        if (x == L'\0')
            return 0;
    }
}

const wchar_t* shim_wcschr(const wchar_t* s, wchar_t c)
{
    for (;; ++s) {
        // Tested before the terminator, so a search for L'\0' finds the end of the string instead
        // of answering nullptr.
        if (*s == c)
            return s;
        if (*s == L'\0')
            return nullptr;
    }
}

wchar_t* shim_wcsrchr(wchar_t* s, wchar_t c)
{
    wchar_t* found = nullptr;
    for (;; ++s) {
        if (*s == c)
            found = s;
        if (*s == L'\0')
            return found;
    }
}

wchar_t* shim_wmemcpy(wchar_t* to, const wchar_t* from, size_t n)
{
    // n counts units while memcpy counts bytes; the ranges must not overlap.
    memcpy(to, from, n * sizeof(wchar_t));
    return to;
}

// The copy comes from malloc and belongs to the caller, who releases it with free; nullptr when
// memory runs out.
wchar_t* shim_wcsdup(const wchar_t* s)
{
    const size_t bytes = (shim_wcslen(s) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(malloc(bytes));
    if (copy != nullptr)
        memcpy(copy, s, bytes);
    return copy;
}

// The C locale: one byte, one unit.
size_t shim_mbstowcs(wchar_t* out, const char* in, size_t capacity)
{
    // n keeps counting past capacity, so the result is the whole length of in. For "1.2" and
    // capacity 2, two units are written, no terminator, and 3 is returned; a result below capacity
    // means a terminated output.
    size_t n = 0;
    for (; in[n] != '\0'; ++n) {
        if (n < capacity)
            out[n] = static_cast<wchar_t>(static_cast<unsigned char>(in[n]));
    }
    if (n < capacity)
        out[n] = L'\0';
    return n;
}

int shim_iswdigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// --- Windows ------------------------------------------------------------------

int __argc = 1;
static wchar_t program_name[] = L"C:\\apps\\tool.exe";
static wchar_t* program_arguments[] = {program_name, nullptr};
wchar_t** __wargv = program_arguments;

// A negative length means that the string ends at its terminator. When one string is the beginning
// of the other, the shorter comes first: "ab" against "abc" gives CSTR_LESS_THAN.
int CompareStringOrdinal(const wchar_t* a, int a_length, const wchar_t* b, int b_length, BOOL ignore_case)
{
    const size_t n = a_length < 0 ? shim_wcslen(a) : static_cast<size_t>(a_length);
    const size_t m = b_length < 0 ? shim_wcslen(b) : static_cast<size_t>(b_length);
    for (size_t i = 0; i < n && i < m; ++i) {
        const wchar_t x = ignore_case ? upper(a[i]) : a[i];
        const wchar_t y = ignore_case ? upper(b[i]) : b[i];
        if (x != y)
            return static_cast<uint16_t>(x) < static_cast<uint16_t>(y) ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    return n == m ? CSTR_EQUAL : n < m ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

DWORD GetModuleFileNameW(HMODULE, wchar_t* name, DWORD size)
{
    const std::u16string path = u"C:\\apps\\tool.exe";
    // Without this return, size - 1 below would wrap around and the cut would take the whole path.
    if (size == 0)
        return 0;
    const DWORD n = copy_out(path, name, size);
    // The path has 16 units. For size 5, the first copy_out writes nothing and answers 17; the
    // second writes the 4 units "C:\a" with a terminator, and 5 is returned.
    if (n >= size) {  // cut to the room, as the system does
        copy_out(path.substr(0, size - 1), name, size);
        return size;
    }
    return n;
}

DWORD GetEnvironmentVariableW(const wchar_t* name, wchar_t* value, DWORD size)
{
    // Names are matched with their exact case. A missing name gives 0, and so does an empty value
    // that fits.
    const auto found = environment.find(text(name));
    if (found == environment.end())
        return 0;
    return copy_out(found->second, value, size);
}

BOOL SetEnvironmentVariableW(const wchar_t* name, const wchar_t* value)
{
    if (value == nullptr)
        environment.erase(text(name));
    else
        environment[text(name)] = text(value);
    return TRUE;
}

// A fixed answer, like the clock and the counter below, so values derived from them repeat from
// run to run.
DWORD GetCurrentProcessId() { return 4242; }

DWORD GetTempPathW(DWORD size, wchar_t* path)
{
    return copy_out(u"C:\\Users\\fuzz\\AppData\\Local\\Temp\\", path, size);
}

void GetSystemTimeAsFileTime(FILETIME* time)
{
    const uint64_t count = 133497552004203170ull;
    time->dwLowDateTime = static_cast<DWORD>(count);
    time->dwHighDateTime = static_cast<DWORD>(count >> 32);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter)
{
    counter->QuadPart = 123456789;
    return TRUE;
}

DWORD GetLastError() { return last_error; }
void Sleep(DWORD) {}

HANDLE CreateFileW(const wchar_t* path, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE)
{
    // Each call adds a fresh, empty entry, even for a path already there, and succeeds whatever
    // access or creation mode is asked for. The push must come first, since the handle takes the
    // last index.
    files_written.push_back(ShimFile{text(path), {}});
    const uintptr_t handle = next_handle++;
    open_files[handle] = files_written.size() - 1;
    return reinterpret_cast<HANDLE>(handle);
}

BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void*)
{
    // Looking the handle up refuses one that is closed or was never given out; written is then
    // left unset.
    const auto found = open_files.find(reinterpret_cast<uintptr_t>(file));
    if (found == open_files.end()) {
        last_error = 6;  // an invalid handle
        return FALSE;
    }
    files_written[found->second].content.append(static_cast<const char*>(data), size);
    *written = size;
    return TRUE;
}

BOOL CloseHandle(HANDLE object)
{
    // Only the handle goes; the content stays in files_written for the harness. Closing the same
    // handle twice gives FALSE the second time.
    return open_files.erase(reinterpret_cast<uintptr_t>(object)) == 1 ? TRUE : FALSE;
}

BOOL CreateDirectoryW(const wchar_t* path, SECURITY_ATTRIBUTES*)
{
    // The folded path is the key, so "C:\Run" and "c:\RUN" are one folder. Parent folders are not
    // looked for.
    if (!folders.insert(folded(path)).second) {
        last_error = ERROR_ALREADY_EXISTS;
        return FALSE;
    }
    return TRUE;
}

// --- the launcher's other floors ----------------------------------------------

const unsigned char* payload_blob_address() { return payload_blob; }
unsigned long long payload_blob_size() { return payload_size; }

SECURITY_ATTRIBUTES* private_directory_attributes() { return &private_attributes; }

bool find_profile_folder(wchar_t* path)
{
    // path must have room for MAX_PATH units, the size that copy_out is told.
    copy_out(u"C:\\Users\\fuzz", path, MAX_PATH);
    return true;
}

bool find_local_app_data_folder(wchar_t* path)
{
    copy_out(u"C:\\Users\\fuzz\\AppData\\Local", path, MAX_PATH);
    return true;
}

const wchar_t* own_executable_path(bool)
{
    return L"C:\\apps\\tool.exe";
}

// extern "C" also gives this const array external linkage, which a plain const at namespace scope
// would lack. Units after the text are zero.
extern "C" const wchar_t tarnwick_version_text[kVersionTextCapacity] = L"1.2.3.4";
