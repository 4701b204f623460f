#include "runtime_env/known_folder.h"

#include "base/system_library.h"
#include "runtime_env/current_user.h"

#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <cwchar>

namespace {
using OpenKeyFunction = NTSTATUS(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);
using QueryValueFunction = NTSTATUS(NTAPI*)(HANDLE, UNICODE_STRING*, int, void*, ULONG, ULONG*);
using CloseFunction = NTSTATUS(NTAPI*)(HANDLE);

constexpr int kKeyValuePartialInformation = 2;
constexpr size_t kKeyNameCapacity = 512;

const wchar_t kProfileList[] = L"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
const wchar_t kUserKeys[] = L"\\Registry\\User\\";
const wchar_t kShellFolders[] = L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const wchar_t kProfileVariable[] = L"%USERPROFILE%";

UNICODE_STRING counted(const wchar_t* text)
{
    const auto bytes = static_cast<USHORT>(wcslen(text) * sizeof(wchar_t));
    return UNICODE_STRING{bytes, bytes, const_cast<wchar_t*>(text)};
}

bool append(wchar_t* out, size_t capacity, const wchar_t* text)
{
    const size_t length = wcslen(out);
    const size_t added = wcslen(text);
    if (length + added + 1 > capacity)
        return false;
    wmemcpy(out + length, text, added + 1);
    return true;
}

enum class Value { found, missing, failed };

// Reads the text value `name` of the key `key_name` into `out` (MAX_PATH
// units), with its type.
Value read_text_value(const wchar_t* key_name, const wchar_t* name, wchar_t* out, DWORD& type)
{
    auto open_key = system_function<OpenKeyFunction>(kNtdll, "NtOpenKey");
    auto query_value = system_function<QueryValueFunction>(kNtdll, "NtQueryValueKey");
    auto close = system_function<CloseFunction>(kNtdll, "NtClose");
    if (open_key == nullptr || query_value == nullptr || close == nullptr)
        return Value::failed;
    UNICODE_STRING key_text = counted(key_name);
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.ObjectName = &key_text;
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    HANDLE key = nullptr;
    if (!nt_succeeded(open_key(&key, KEY_QUERY_VALUE, &attributes)))
        return Value::missing;
    // KEY_VALUE_PARTIAL_INFORMATION: title index, type, data length, data.
    alignas(8) unsigned char buffer[3 * sizeof(ULONG) + MAX_PATH * sizeof(wchar_t)];
    UNICODE_STRING value_name = counted(name);
    ULONG size = 0;
    const NTSTATUS status = query_value(key, &value_name, kKeyValuePartialInformation, buffer, sizeof buffer, &size);
    close(key);
    if (!nt_succeeded(status))
        return status == static_cast<NTSTATUS>(0xC0000034) ? Value::missing : Value::failed;  // not found
    ULONG header[3];
    memcpy(header, buffer, sizeof header);
    type = header[1];
    size_t units = header[2] / sizeof(wchar_t);
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || units > MAX_PATH)
        return Value::failed;
    memcpy(out, buffer + sizeof header, units * sizeof(wchar_t));
    while (units > 0 && out[units - 1] == L'\0')
        --units;
    if (units >= MAX_PATH)
        return Value::failed;
    out[units] = L'\0';
    return Value::found;
}

// `text` with the environment's variables expanded, into `out` (MAX_PATH units).
bool expand_variables(const wchar_t* text, wchar_t* out)
{
    const DWORD needed = ExpandEnvironmentStringsW(text, out, MAX_PATH);
    return needed > 0 && needed <= MAX_PATH;
}

bool is_letter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// "X:\" and more, or "\\server\share": no variable left.
bool is_full_path(const wchar_t* path)
{
    if (wcschr(path, L'%') != nullptr)
        return false;
    if (is_letter(path[0]) && path[1] == L':' && path[2] == L'\\')
        return true;
    if (path[0] != L'\\' || path[1] != L'\\' || path[2] == L'\\' || path[2] == L'\0' || path[2] == L'?' ||
        path[2] == L'.')
        return false;
    const wchar_t* share = wcschr(path + 2, L'\\');
    return share != nullptr && share[1] != L'\0' && share[1] != L'\\';
}

bool profile_folder_of(const wchar_t* sid, wchar_t* path)
{
    wchar_t key[kKeyNameCapacity] = L"";
    wchar_t value[MAX_PATH];
    DWORD type = 0;
    if (!append(key, kKeyNameCapacity, kProfileList) || !append(key, kKeyNameCapacity, sid) ||
        read_text_value(key, L"ProfileImagePath", value, type) != Value::found)
        return false;
    if (type == REG_EXPAND_SZ)
        return expand_variables(value, path);
    wcscpy(path, value);
    return true;
}

bool local_app_data_folder(wchar_t* path)
{
    wchar_t sid[kSidTextCapacity];
    wchar_t profile[MAX_PATH];
    if (!current_user_sid_text(sid) || !profile_folder_of(sid, profile))
        return false;
    wchar_t key[kKeyNameCapacity] = L"";
    wchar_t value[MAX_PATH];
    DWORD type = 0;
    if (!append(key, kKeyNameCapacity, kUserKeys) || !append(key, kKeyNameCapacity, sid) ||
        !append(key, kKeyNameCapacity, kShellFolders))
        return false;
    const Value found = read_text_value(key, L"Local AppData", value, type);
    if (found == Value::failed)
        return false;
    if (found == Value::missing) {
        wcscpy(path, profile);
        return append(path, MAX_PATH, L"\\AppData\\Local");
    }
    if (type != REG_EXPAND_SZ) {
        wcscpy(path, value);
        return true;
    }
    // %USERPROFILE% is the profile folder found above, whatever the
    // environment says; the rest as the environment says.
    const size_t variable = wcslen(kProfileVariable);
    if (_wcsnicmp(value, kProfileVariable, variable) != 0)
        return expand_variables(value, path);
    wchar_t rest[MAX_PATH];
    if (!expand_variables(value + variable, rest))
        return false;
    wcscpy(path, profile);
    return append(path, MAX_PATH, rest);
}
}  // namespace

bool find_profile_folder(wchar_t* path)
{
    wchar_t sid[kSidTextCapacity];
    return current_user_sid_text(sid) && profile_folder_of(sid, path) && is_full_path(path);
}

bool find_local_app_data_folder(wchar_t* path)
{
    return local_app_data_folder(path) && is_full_path(path);
}
