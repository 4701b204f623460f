// The few Windows types and calls that the launcher's readers use, for
// building them natively (with 16-bit wchar_t: -fshort-wchar). What the
// calls do is in shim.cpp: files, folders and the environment in memory.
#pragma once

#include <cstddef>
#include <cstdint>

// Gives launcher sources the Win32 names they use, with widths fixed by uint32_t and int32_t
// because long may have 64 bits on the build host. Calls compiled against these declarations reach
// the bodies in shim.cpp, which answer with counts, BOOL values and GetLastError codes. A file
// handle is a number in pointer form, made by CreateFileW and looked up by WriteFile and
// CloseHandle.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int BOOL;
typedef void* HANDLE;
typedef HANDLE HMODULE;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef wchar_t WCHAR;

#define WINAPI
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
// All bits set; the shim's CreateFileW counts up from 16 and does not report failure with it.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(~uintptr_t{0}))
#define CSTR_LESS_THAN 1
// Equality is 2 and no result is 0, so compare with these names, not with zero as for wcscmp.
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_WRITE 2u
#define CREATE_ALWAYS 2u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_ALREADY_EXISTS 183u

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
};

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
};

extern int __argc;
extern wchar_t** __wargv;

int CompareStringOrdinal(const wchar_t* a, int a_length, const wchar_t* b, int b_length, BOOL ignore_case);
DWORD GetModuleFileNameW(HMODULE module, wchar_t* name, DWORD size);
DWORD GetEnvironmentVariableW(const wchar_t* name, wchar_t* value, DWORD size);
BOOL SetEnvironmentVariableW(const wchar_t* name, const wchar_t* value);
DWORD GetCurrentProcessId();
DWORD GetTempPathW(DWORD size, wchar_t* path);
void GetSystemTimeAsFileTime(FILETIME* time);
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
DWORD GetLastError();
void Sleep(DWORD milliseconds);
HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD creation,
                   DWORD flags, HANDLE model);
BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void* overlapped);
BOOL CloseHandle(HANDLE object);
BOOL CreateDirectoryW(const wchar_t* path, SECURITY_ATTRIBUTES* security);
