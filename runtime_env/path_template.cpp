#include "runtime_env/path_template.h"

#include "base/fixed_buffer.h"
#include "runtime_env/handoff_env.h"
#include "runtime_env/known_folder.h"
#include "runtime_env/run_values.h"
#include "runtime_env/version_text.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace {

constexpr size_t kNameCapacity = 1024;  // 1,023 name characters and a NUL
constexpr size_t kFolderCapacity = MAX_PATH;

// The output as the expansion sees it: length kept, terminator always written.
struct Output {
    wchar_t* text;
    size_t capacity;
    size_t length;
};

void append_value(Output& out, const wchar_t* value)
{
    size_t n = wcslen(value);
    if (out.length + n > out.capacity - 1)
        abort();
    memcpy(out.text + out.length, value, (n + 1) * sizeof(wchar_t));
    out.length += n;
}

void truncate_to(Output& out, size_t length)
{
    out.length = length;
    out.text[length] = L'\0';
}

bool expand_into(Output& out, const wchar_t* template_text);

// --- how each placeholder makes its value --------------------------------

// Where the system itself looks for the temporary folder, in its order.
const char* const kTempVariables[] = {"TMP", "TEMP", "USERPROFILE"};

// GetTempPathW answers nothing for a folder longer than it can return
// (Wine: 0 beyond MAX_PATH); the system's own choice is then the first of
// these variables that is set, whatever its length.
bool temp_from_environment(Output& out)
{
    for (const char* name : kTempVariables) {
        wchar_t* value = env_get(name);
        if (value == nullptr)
            continue;
        append_value(out, value);
        free(value);
        return true;
    }
    return false;
}

// False when no temporary folder can be named: a {TEMP} that contributed
// nothing would put the run at the root of the current drive.
bool temp_value(Output& out)
{
    const size_t start = out.length;
    DWORD room = static_cast<DWORD>(out.capacity - out.length);
    DWORD written = GetTempPathW(room, out.text + out.length);
    if (written == 0) {
        truncate_to(out, start);
        if (!temp_from_environment(out))
            return false;
    } else if (written >= room) {
        // The larger size it needs: no room left for it.
        truncate_to(out, start);
        return false;
    } else {
        out.length += written;
    }
    for (size_t i = start; i < out.length; ++i) {
        if (out.text[i] != L'\\')
            return true;
    }
    truncate_to(out, start);
    return false;
}

// Set by set_program_path; argv[0] otherwise.
const wchar_t* program_path = nullptr;

const wchar_t* program_argument()
{
    if (program_path != nullptr)
        return program_path;
    if (__argc < 1 || __wargv == nullptr || __wargv[0] == nullptr)
        abort();
    return __wargv[0];
}

bool program_value(Output& out)
{
    append_value(out, program_argument());
    return true;
}

// Appends "{PROGRAM}" through a nested expansion into the room left, and
// answers the appended part.
bool nested_program(Output& out, Output& appended)
{
    appended = Output{out.text + out.length, out.capacity - out.length, 0};
    return expand_into(appended, L"{PROGRAM}");
}

bool program_base_value(Output& out)
{
    Output appended{};
    if (!nested_program(out, appended))
        return false;
    if (appended.length >= 4 && _wcsicmp(appended.text + appended.length - 4, L".exe") == 0)
        truncate_to(appended, appended.length - 4);
    out.length += appended.length;
    return true;
}

bool program_dir_value(Output& out)
{
    Output appended{};
    if (!nested_program(out, appended))
        return false;
    wchar_t* last_backslash = wcsrchr(appended.text, L'\\');
    if (last_backslash != nullptr)
        truncate_to(appended, static_cast<size_t>(last_backslash - appended.text));
    out.length += appended.length;
    return true;
}

bool process_id_value(Output& out)
{
    char narrow[128];
    snprintf(narrow, sizeof narrow, "%ld", static_cast<long>(GetCurrentProcessId()));
    wchar_t wide[128];
    widen_one_by_one(narrow, wide, sizeof wide / sizeof wide[0]);
    append_value(out, wide);
    return true;
}

bool folder_value(Output& out, bool (*find_folder)(wchar_t*))
{
    wchar_t path[kFolderCapacity];
    if (!find_folder(path))
        return false;
    append_value(out, path);
    return true;
}

bool profile_value(Output& out) { return folder_value(out, find_profile_folder); }
bool local_app_data_value(Output& out) { return folder_value(out, find_local_app_data_folder); }

bool version_value(Output& out)
{
    append_value(out, tarnwick_version_text);
    return true;
}

uint64_t system_time_count()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
}

// Makers of the run values: they fill `value`, which the caller publishes
// and then appends.
void make_random(wchar_t* value)
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // The counter's own stack address differs from run to run.
    uint64_t address = reinterpret_cast<uintptr_t>(&counter);
    uint32_t seed = random_seed(static_cast<uint64_t>(counter.QuadPart), address, GetCurrentProcessId());
    random_value_from_seed(seed, value);
}

void make_time_us(wchar_t* value) { time_us_value(system_time_count(), value); }
void make_start(wchar_t* value) { start_value(system_time_count(), value); }

// --- the placeholder table ------------------------------------------------

enum class HandOff {
    None,
    ReadsDigits,     // takes the variable's value when set; it must be all digits
    ReadsPublishes,  // takes the variable's value when set, else makes and publishes one
};

struct Placeholder {
    const wchar_t* name;
    bool (*write_value)(Output&);  // for rows without a run value
    void (*make_run_value)(wchar_t*);  // for rows that publish
    HandOff hand_off;
    const char* variable;
    bool trims;  // drop trailing backslashes after the value
};

const Placeholder kPlaceholders[] = {
    {L"TEMP", temp_value, nullptr, HandOff::None, nullptr, true},
    {L"PROGRAM", program_value, nullptr, HandOff::None, nullptr, false},
    {L"PROGRAM_BASE", program_base_value, nullptr, HandOff::None, nullptr, false},
    {L"PROGRAM_DIR", program_dir_value, nullptr, HandOff::None, nullptr, false},
    {L"PID", process_id_value, nullptr, HandOff::ReadsDigits, kParentVariable, false},
    {L"HOME", profile_value, nullptr, HandOff::None, nullptr, true},
    {L"CACHE_DIR", local_app_data_value, nullptr, HandOff::None, nullptr, true},
    {L"VERSION", version_value, nullptr, HandOff::None, nullptr, false},
    {L"FILE_VERSION", version_value, nullptr, HandOff::None, nullptr, false},
    {L"PRODUCT_VERSION", version_value, nullptr, HandOff::None, nullptr, false},
    {L"RANDOM", nullptr, make_random, HandOff::ReadsPublishes, kRandomVariable, false},
    {L"TIME_US", nullptr, make_time_us, HandOff::ReadsPublishes, kTimeUsVariable, false},
    {L"TIME", nullptr, make_start, HandOff::ReadsPublishes, kStartVariable, false},
};

const Placeholder* find_placeholder(const wchar_t* name)
{
    for (const Placeholder& row : kPlaceholders) {
        if (_wcsicmp(row.name, name) == 0)
            return &row;
    }
    return nullptr;
}

void require_digits(const wchar_t* value)
{
    for (const wchar_t* p = value; *p != L'\0'; ++p) {
        if (!iswctype(*p, _DIGIT))
            abort();
    }
}

bool expand_placeholder(Output& out, const Placeholder& row)
{
    bool ok = true;
    wchar_t* inherited = row.variable != nullptr ? env_get(row.variable) : nullptr;
    if (inherited != nullptr) {
        if (row.hand_off == HandOff::ReadsDigits)
            require_digits(inherited);
        append_value(out, inherited);
        free(inherited);
    } else if (row.make_run_value != nullptr) {
        wchar_t value[32];
        row.make_run_value(value);
        env_set(row.variable, value);
        append_value(out, value);
    } else {
        ok = row.write_value(out);
    }
    if (ok && row.trims) {
        while (out.length > 0 && out.text[out.length - 1] == L'\\')
            truncate_to(out, out.length - 1);
    }
    return ok;
}

bool expand_into(Output& out, const wchar_t* template_text)
{
    truncate_to(out, 0);
    wchar_t name[kNameCapacity];
    size_t name_length = 0;
    bool field_open = false;
    for (const wchar_t* p = template_text; *p != L'\0'; ++p) {
        if (*p == L'{') {
            field_open = true;  // also restarts a field that is open
            name_length = 0;
        } else if (*p == L'}') {
            // A "}" outside a field never occurs in a well-formed template.
            if (!field_open)
                return false;
            name[name_length] = L'\0';
            field_open = false;
            const Placeholder* row = find_placeholder(name);
            if (row == nullptr || !expand_placeholder(out, *row))
                return false;
        } else if (field_open) {
            if (name_length + 1 >= kNameCapacity)
                return false;  // longer than any placeholder name can be
            name[name_length++] = *p;
        } else {
            if (out.length >= out.capacity - 1)
                return false;
            out.text[out.length++] = *p;
            out.text[out.length] = L'\0';
        }
    }
    return true;  // a field still open at the end is dropped
}

}  // namespace

void set_program_path(const wchar_t* path)
{
    program_path = path;
}

bool expand_path_template(wchar_t* output, const wchar_t* template_text, size_t capacity)
{
    Output out{output, capacity, 0};
    return expand_into(out, template_text);
}
