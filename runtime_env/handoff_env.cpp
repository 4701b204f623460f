#include "runtime_env/handoff_env.h"

#include "base/fixed_buffer.h"
#include "runtime_env/executable_identity.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

const char kParentVariable[] = "ZARVEL_ONEFILE_PARENT";
const char kTimeUsVariable[] = "ZARVEL_ONEFILE_TIME_US";
const char kRandomVariable[] = "ZARVEL_ONEFILE_RANDOM";
const char kStartVariable[] = "ZARVEL_ONEFILE_START";
const char kDirectoryVariable[] = "ZARVEL_ONEFILE_DIRECTORY";
const char kOriginalArgv0Variable[] = "ZARVEL_ORIGINAL_ARGV0";
const char kStartedVariable[] = "ZARVEL_ONEFILE_STARTED";

namespace {
constexpr size_t kNameCapacity = 41;      // 40 characters and the terminator
constexpr DWORD kValueCapacity = 32768;   // the most the system keeps, and a NUL
constexpr size_t kDirectoryCapacity = 4096;

wchar_t value_buffer[kValueCapacity];
}  // namespace

wchar_t* env_get_wide(const wchar_t* name)
{
    DWORD length = GetEnvironmentVariableW(name, value_buffer, kValueCapacity);
    // Zero covers both unset and empty; a value too long for the buffer returns the size it needs,
    // which is at least the capacity.
    if (length == 0 || length >= kValueCapacity)
        return nullptr;
    return _wcsdup(value_buffer);
}

wchar_t* env_get(const char* name)
{
    wchar_t wide_name[kNameCapacity];
    widen_one_by_one(name, wide_name, kNameCapacity);
    return env_get_wide(wide_name);
}

bool parse_handoff_number(const wchar_t* value, unsigned long long limit, unsigned long long& number)
{
    number = 0;
    if (value == nullptr || *value == L'\0')
        return false;
    for (const wchar_t* p = value; *p != L'\0'; ++p) {
        if (*p < L'0' || *p > L'9')
            return false;
        const unsigned long long digit = static_cast<unsigned long long>(*p - L'0');
        if (number > (limit - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    return true;
}

bool env_set(const char* name, const wchar_t* value)
{
    wchar_t wide_name[kNameCapacity];
    widen_one_by_one(name, wide_name, kNameCapacity);
    return SetEnvironmentVariableW(wide_name, value) != FALSE;
}

void reset_handoff_for_parent()
{
    drop_run_handoff();

    char narrow[128];
    snprintf(narrow, sizeof narrow, "%ld", static_cast<long>(GetCurrentProcessId()));
    wchar_t wide[129];
    widen_one_by_one(narrow, wide, sizeof wide / sizeof wide[0]);
    env_set(kParentVariable, wide);
}

void drop_run_handoff()
{
    env_set(kParentVariable, nullptr);
    env_set(kStartVariable, nullptr);
    env_set(kTimeUsVariable, nullptr);
    env_set(kRandomVariable, nullptr);
}

void publish_launch_details(const wchar_t* original_argv0)
{
    wchar_t directory[kDirectoryCapacity];
    copy_bounded(directory, kDirectoryCapacity, own_executable_path(false));
    wchar_t* last_backslash = wcsrchr(directory, L'\\');
    // C:\APPS\tool.exe becomes C:\APPS, and a path without a backslash stays whole.
    if (last_backslash != nullptr)
        *last_backslash = L'\0';
    env_set(kDirectoryVariable, directory);
    env_set(kOriginalArgv0Variable, original_argv0);
}
