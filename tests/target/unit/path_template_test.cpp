// Expansion of path templates: the placeholder table, the field syntax, the
// capacity rules and the run values that make a second expansion repeat the
// first.
#include "runtime_env/path_template.h"
#include "runtime_env/run_values.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <winternl.h>

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <set>
#include <string>
#include <vector>

// Import table slots: calls to these imported functions go through the pointers held here, so a
// test can plant its own function with ImportSwap. The C linkage keeps the names as the linker
// knows them.
extern "C" decltype(&GetTempPathW) __imp_GetTempPathW;
extern "C" decltype(&GetProcAddress) __imp_GetProcAddress;

namespace {

const wchar_t kRunDirectoryTemplate[] = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
// The 64 characters a random value may consist of. The test only asks whether a character is among
// them, so their order here does not matter.
const wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Removes every trailing backslash, as the expansion does for TEMP, HOME and CACHE_DIR; "C:\"
// becomes "C:".
std::wstring trimmed(std::wstring s)
{
    while (!s.empty() && s.back() == L'\\')
        s.pop_back();
    return s;
}

// The folder as the system returns it, with its trailing backslash, because the exact-fit test has
// to count that unit too. A failed call gives an empty string.
std::wstring temp_directory()
{
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    return n == 0 ? std::wstring() : std::wstring(buffer, n);
}

// The text returned on failure is no possible path, so a failed lookup makes the comparison fail
// instead of matching an empty expansion.
std::wstring folder(int csidl)
{
    wchar_t buffer[MAX_PATH];
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK)
        return L"<no folder>";
    return buffer;
}

// The text counts also when ok is false: it is then what had been written before the expansion
// gave up.
struct Expansion {
    bool ok;
    std::wstring text;
};

// Runs one expansion in a buffer filled with "#", so that a missing terminator cannot be mistaken
// for one that happened to be there. The buffer has one unit more than the expansion is told of: a
// terminator written just past the capacity lands in that unit, and the scan, which stops at
// capacity, still reports it.
Expansion expand(const wchar_t* text, size_t capacity = 4096)
{
    std::vector<wchar_t> out(capacity + 1, L'#');
    bool ok = expand_path_template(out.data(), text, capacity);
    // The output must be terminated inside its capacity, whatever the result.
    size_t length = 0;
    while (length < capacity && out[length] != L'\0')
        ++length;
    EXPECT_LT(length, capacity) << "output not terminated within its capacity";
    return {ok, std::wstring(out.data(), length)};
}

// Accepts only 0 to 9, unlike iswdigit-style tests that may depend on the locale, and refuses an
// empty string, which would otherwise pass without a single digit.
bool all_digits(const std::wstring& s)
{
    for (wchar_t c : s) {
        if (c < L'0' || c > L'9')
            return false;
    }
    return !s.empty();
}

// Expansions publish run values in the environment of the whole test process. Without clearing on
// both sides, a value made in one test would be taken over by the next instead of being made anew.
class PathTemplate : public testing::Test {
protected:
    void SetUp() override { clear_handoff_variables(); }
    void TearDown() override { clear_handoff_variables(); }
};

// --- the placeholder table -------------------------------------------------

struct FixedValue {
    const wchar_t* field;
    // A function rather than a text, so the expected value is looked up when its case runs.
    std::wstring (*expected)();
};

std::wstring expected_temp() { return trimmed(temp_directory()); }
std::wstring expected_home() { return trimmed(folder(CSIDL_PROFILE)); }
std::wstring expected_cache_dir() { return trimmed(folder(CSIDL_LOCAL_APPDATA)); }
// The syntax and capacity cases repeat this text, and the capacities count its nine units. A
// change of version has to be carried through to them.
std::wstring expected_version() { return L"1.0.335.0"; }
std::wstring expected_pid() { return std::to_wstring(GetCurrentProcessId()); }

TEST_F(PathTemplate, EachPlaceholderGivesItsValueWhateverTheLetterCase)
{
    const FixedValue cases[] = {
        {L"{TEMP}", expected_temp},
        {L"{temp}", expected_temp},
        {L"{Temp}", expected_temp},
        {L"{HOME}", expected_home},
        {L"{home}", expected_home},
        {L"{CACHE_DIR}", expected_cache_dir},
        {L"{Cache_Dir}", expected_cache_dir},
        {L"{VERSION}", expected_version},
        {L"{version}", expected_version},
        {L"{FILE_VERSION}", expected_version},
        {L"{PRODUCT_VERSION}", expected_version},
        {L"{product_version}", expected_version},
        {L"{PID}", expected_pid},
        {L"{pid}", expected_pid},
    };
    for (const FixedValue& c : cases) {
        SCOPED_TRACE(testing::Message() << "field " << c.field);
        Expansion e = expand(c.field);
        EXPECT_TRUE(e.ok);
        EXPECT_EQ(e.text, c.expected());
        // Guards against a lookup that fails on both sides: two empty strings would be equal.
        EXPECT_NE(e.text, L"");
    }
}

// One value of argv[0], a template and its result. All the cases succeed, even ".exe" with
// PROGRAM_BASE, which leaves nothing.
struct ProgramCase {
    const wchar_t* argv0;
    const wchar_t* text;
    const wchar_t* expected;
};

// The cases fix these rules: PROGRAM_BASE drops one ".exe" at the very end, in any letter case, so
// "a.exe.exe" gives "a.exe"; PROGRAM_DIR cuts at the last backslash and leaves a name without one
// as it is.
TEST_F(PathTemplate, ProgramPlaceholdersComeFromArgv0)
{
    const ProgramCase cases[] = {
        {L"C:\\a\\tool.exe", L"{PROGRAM}", L"C:\\a\\tool.exe"},
        {L"C:\\dir\\", L"{program}", L"C:\\dir\\"},  // no trimming after PROGRAM
        {L"tool.EXE", L"{PROGRAM_BASE}", L"tool"},
        {L".exe", L"{PROGRAM_BASE}", L""},
        {L"exe", L"{PROGRAM_BASE}", L"exe"},
        {L"C:\\a\\b.exe", L"{Program_Base}", L"C:\\a\\b"},
        {L"a.exe.exe", L"{PROGRAM_BASE}", L"a.exe"},
        {L"tool.exe2", L"{PROGRAM_BASE}", L"tool.exe2"},
        {L"C:\\a\\b.exe", L"{PROGRAM_DIR}", L"C:\\a"},
        {L"b.exe", L"{PROGRAM_DIR}", L"b.exe"},
        {L"C:\\b.exe", L"{program_dir}", L"C:"},
        // The nested expansion works on what it appended, not on what came
        // before it.
        {L"b.exe", L"x\\y_{PROGRAM_DIR}", L"x\\y_b.exe"},
        {L"tool.exe", L"pre.exe_{PROGRAM_BASE}_post", L"pre.exe_tool_post"},
        {L"C:\\a\\b.exe", L"[{PROGRAM_DIR}]", L"[C:\\a]"},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "argv[0] " << c.argv0 << ", template " << c.text);
        Argv0Swap argv0(c.argv0);
        Expansion e = expand(c.text);
        EXPECT_TRUE(e.ok);
        EXPECT_EQ(e.text, c.expected);
    }
}

// The leading zeros of "0042" show that the inherited text itself is copied, not a number read
// from it and printed again.
TEST_F(PathTemplate, PidPrefersTheInheritedParentValueUnchanged)
{
    SetEnvironmentVariableW(L"ZARVEL_ONEFILE_PARENT", L"0042");
    Expansion e = expand(L"{PID}");
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.text, L"0042");

    SetEnvironmentVariableW(L"ZARVEL_ONEFILE_PARENT", L"");  // empty counts as not set
    EXPECT_EQ(expand(L"{PID}").text, std::to_wstring(GetCurrentProcessId()));
    // Unlike the random and time values, a process id made here stays out of the environment.
    EXPECT_EQ(system_env(L"ZARVEL_ONEFILE_PARENT"), L"") << "PID must not publish";
}

// Each value is checked twice: for its form, and for being in the environment exactly as it was
// expanded, which is what lets a later expansion repeat it.
TEST_F(PathTemplate, RunValuesAreMadeAndPublishedWhenNotSet)
{
    Expansion random = expand(L"{RANDOM}");
    ASSERT_TRUE(random.ok);
    EXPECT_EQ(random.text.size(), 11u);
    EXPECT_EQ(random.text.find_first_not_of(kAlphabet), std::wstring::npos) << random.text;
    EXPECT_EQ(system_env(L"ZARVEL_ONEFILE_RANDOM"), random.text);

    Expansion time_us = expand(L"{TIME_US}");
    ASSERT_TRUE(time_us.ok);
    EXPECT_EQ(time_us.text.size(), 6u);
    EXPECT_TRUE(all_digits(time_us.text)) << time_us.text;
    EXPECT_EQ(system_env(L"ZARVEL_ONEFILE_TIME_US"), time_us.text);

    Expansion start = expand(L"{TIME}");
    ASSERT_TRUE(start.ok);
    EXPECT_TRUE(all_digits(start.text)) << start.text;
    EXPECT_GT(start.text.size(), 16u) << "a FILETIME count of today has 18 digits";
    EXPECT_EQ(system_env(L"ZARVEL_ONEFILE_START"), start.text);
}

// The values are neither checked nor brought into form: "12" is not padded to six digits. The
// braces in "x{y}" come through as text, so an inserted value is not searched for fields again.
TEST_F(PathTemplate, RunValuesFromTheEnvironmentAreUsedUnchanged)
{
    SetEnvironmentVariableW(L"ZARVEL_ONEFILE_RANDOM", L"not random at all");
    SetEnvironmentVariableW(L"ZARVEL_ONEFILE_TIME_US", L"12");
    SetEnvironmentVariableW(L"ZARVEL_ONEFILE_START", L"x{y}");
    Expansion e = expand(L"{RANDOM}|{time_us}|{Time}");
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.text, L"not random at all|12|x{y}");
}

// The first expansion makes and publishes the time and random parts, the second reads them back.
// The variables are compared as well, since a second expansion that made new values would
// overwrite them.
TEST_F(PathTemplate, RunDirectoryTemplateRepeatsItselfWithoutNewValues)
{
    Expansion first = expand(kRunDirectoryTemplate);
    ASSERT_TRUE(first.ok);
    std::wstring time_us = system_env(L"ZARVEL_ONEFILE_TIME_US");
    std::wstring random = system_env(L"ZARVEL_ONEFILE_RANDOM");
    EXPECT_EQ(first.text, expected_temp() + L"\\onefile_" + expected_pid() + L"_" + time_us + L"_" + random);
    EXPECT_EQ(time_us.size(), 6u);
    EXPECT_EQ(random.size(), 11u);
    // Only the values whose fields occur in the template are made.
    EXPECT_EQ(system_env(L"ZARVEL_ONEFILE_START"), L"") << "the run directory has no {TIME}";

    Expansion second = expand(kRunDirectoryTemplate);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.text, first.text);
    EXPECT_EQ(system_env(L"ZARVEL_ONEFILE_TIME_US"), time_us);
    EXPECT_EQ(system_env(L"ZARVEL_ONEFILE_RANDOM"), random);
}

// --- field syntax ----------------------------------------------------------

struct SyntaxCase {
    // For a failing template, expected holds the text before the bad field: "ab{NOPE}cd" stops
    // with "ab", and "cd" is not reached.
    const wchar_t* text;
    bool ok;
    std::wstring expected;
};

// An unknown name and an unclosed field are treated differently: the first fails the template, the
// second is dropped and the template succeeds. In "{X{PID}" the text "{X" vanishes, because the
// later brace starts a new field.
TEST_F(PathTemplate, FieldSyntax)
{
    const std::wstring pid = expected_pid();
    const SyntaxCase cases[] = {
        {L"", true, L""},
        {L"plain\\text", true, L"plain\\text"},
        {L"{}", false, L""},
        {L"{NOPE}", false, L""},
        {L"ab{NOPE}cd", false, L"ab"},
        {L"ab{VERSIONS}", false, L"ab"},
        {L"{ VERSION}", false, L""},
        {L"{X{PID}", true, pid},            // the second "{" restarts the field
        {L"a{{VERSION}b", true, L"a1.0.335.0b"},
        {L"ab{TEMP", true, L"ab"},          // a field open at the end is dropped
        {L"ab{", true, L"ab"},
        {L"{VERSION}{PID}", true, L"1.0.335.0" + pid},
    };
    for (const SyntaxCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "template " << c.text);
        Expansion e = expand(c.text);
        EXPECT_EQ(e.ok, c.ok);
        EXPECT_EQ(e.text, c.expected);
    }
}

// --- capacity ----------------------------------------------------------------

struct CapacityCase {
    const wchar_t* text;
    // Counts the terminator: with a capacity of 10, nine characters fit.
    size_t capacity;
    bool ok;
    const wchar_t* expected;
};

// A literal that runs out of room fails but keeps what fitted, so "abcdefghijk" at 10 leaves
// "abcdefghi". A VERSION that does not fit ends the process instead, which is why that case stands
// with the abnormal ends below.
TEST_F(PathTemplate, LiteralsAndValuesAgainstTheCapacity)
{
    const CapacityCase cases[] = {
        {L"abcdefghi", 10, true, L"abcdefghi"},
        {L"abcdefghijk", 10, false, L"abcdefghi"},
        {L"{VERSION}", 10, true, L"1.0.335.0"},
        {L"{VERSION}x", 10, false, L"1.0.335.0"},
        {L"a", 1, false, L""},
        {L"ab{TEMP}", 3, false, L"ab"},  // no room left for TEMP: the template fails
    };
    for (const CapacityCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "template " << c.text << ", capacity " << c.capacity);
        Expansion e = expand(c.text, c.capacity);
        EXPECT_EQ(e.ok, c.ok);
        EXPECT_EQ(e.text, c.expected);
    }
}

// The room is measured against the untrimmed folder, although its trailing backslash is removed
// afterwards. For "C:\T\" a capacity of 2 + 5 + 1 = 8 is enough and 7 is not.
TEST_F(PathTemplate, TempFitsExactlyIntoTheRoomLeft)
{
    const std::wstring temp = temp_directory();
    ASSERT_FALSE(temp.empty());
    // "x\" takes two units; the temporary directory and its terminator fit
    // exactly, or miss by one unit.
    Expansion fits = expand(L"x\\{TEMP}", 2 + temp.size() + 1);
    EXPECT_TRUE(fits.ok);
    EXPECT_EQ(fits.text, trimmed(L"x\\" + temp));

    Expansion misses = expand(L"x\\{TEMP}", 2 + temp.size());
    EXPECT_FALSE(misses.ok) << "a TEMP that gives nothing would put the run at a drive's root";
    // The backslash of the literal stays: on failure nothing before the field is trimmed away.
    EXPECT_EQ(misses.text, L"x\\");
}

// GetTempPathW reports failure by returning 0.
DWORD WINAPI failing_temp_path(DWORD, LPWSTR) { return 0; }

// Keeps to GetTempPathW's two kinds of result: with too little room, the size needed including the
// terminator, here 6; on success, the length without it, here 5. The caller tells the two apart by
// comparing with its room.
DWORD WINAPI fixed_temp_path(DWORD room, LPWSTR buffer)
{
    const wchar_t value[] = L"C:\\T\\";
    if (room < ARRAYSIZE(value))
        return ARRAYSIZE(value);
    memcpy(buffer, value, sizeof value);
    return ARRAYSIZE(value) - 1;
}

// The three variables where the system looks for the temporary folder, set
// for one scope (nullptr: not set) and restored afterwards.
class TempVariables {
public:
    // The arguments must come in the order of kNames, as values are matched to names by position.
    // Each old value is saved before the new one is set.
    TempVariables(const wchar_t* tmp, const wchar_t* temp, const wchar_t* profile)
    {
        const wchar_t* values[] = {tmp, temp, profile};
        for (int i = 0; i < 3; ++i) {
            saved_[i] = system_env(kNames[i]);
            SetEnvironmentVariableW(kNames[i], values[i]);
        }
    }
    ~TempVariables()
    {
        // An empty saved value stands for a variable that was not set, and passing nullptr removes
        // it again.
        for (int i = 0; i < 3; ++i)
            SetEnvironmentVariableW(kNames[i], saved_[i].empty() ? nullptr : saved_[i].c_str());
    }
    // A copy would restore the variables a second time, possibly over values set in between.
    TempVariables(const TempVariables&) = delete;
    TempVariables& operator=(const TempVariables&) = delete;

private:
    static constexpr const wchar_t* kNames[3] = {L"TMP", L"TEMP", L"USERPROFILE"};
    std::wstring saved_[3];
};

// Wine answers 0 for a temporary folder longer than MAX_PATH: the folder
// is then taken from the environment as the system takes it, and a
// template whose TEMP names no folder at all fails.
TEST_F(PathTemplate, TempThatGetTempPathCannotReturnComesFromTheEnvironment)
{
    ImportSwap swap(&__imp_GetTempPathW, &failing_temp_path);
    // 3 + 200 + 1 + 120 = 324 units, beyond MAX_PATH (260), while each single folder name stays
    // below the usual limit of 255.
    const std::wstring long_temp = L"C:\\" + std::wstring(200, L'l') + L"\\" + std::wstring(120, L'm');
    // The cases fix the order TMP, TEMP, USERPROFILE, where the first that is not empty decides.
    // The last one shows that there is no way back: a TMP of "\" trims to nothing, and the
    // template fails although TEMP names a folder.
    const struct {
        const wchar_t* tmp;
        const wchar_t* temp;
        const wchar_t* profile;
        bool ok;
        std::wstring expected;
    } cases[] = {
        {L"C:\\tmp", L"C:\\temp", L"C:\\users\\u", true, L"C:\\tmp\\y"},
        {nullptr, L"C:\\temp\\", L"C:\\users\\u", true, L"C:\\temp\\y"},
        {L"", L"C:\\temp", nullptr, true, L"C:\\temp\\y"},  // empty counts as not set
        {nullptr, nullptr, L"C:\\users\\u\\\\", true, L"C:\\users\\u\\y"},
        {nullptr, long_temp.c_str(), nullptr, true, long_temp + L"\\y"},
        {long_temp.c_str(), L"C:\\temp", nullptr, true, long_temp + L"\\y"},
        {nullptr, nullptr, nullptr, false, L""},
        {L"\\", L"C:\\temp", nullptr, false, L""},  // only a separator: the drive's root
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "TMP " << (c.tmp ? c.tmp : L"(unset)") << ", TEMP "
                                        << (c.temp ? c.temp : L"(unset)") << ", USERPROFILE "
                                        << (c.profile ? c.profile : L"(unset)"));
        // Lives for one pass of the loop, so the real variables are back before the next case sets
        // its own.
        TempVariables variables(c.tmp, c.temp, c.profile);
        Expansion e = expand(L"{TEMP}\\y");
        EXPECT_EQ(e.ok, c.ok);
        EXPECT_EQ(e.text, c.expected);
    }
    // Only TEMP, HOME and CACHE_DIR trim.
    EXPECT_EQ(expand(L"x\\{VERSION}\\").text, L"x\\1.0.335.0\\");
}

// "C:\T\" loses its backslash before the template's own follows; otherwise the result would have
// two in a row. The time and random parts are read from the environment after the expansion that
// published them.
TEST_F(PathTemplate, TempTrailingBackslashMakesWayForTheTemplatesOwn)
{
    ImportSwap swap(&__imp_GetTempPathW, &fixed_temp_path);
    Expansion e = expand(kRunDirectoryTemplate);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.text, L"C:\\T\\onefile_" + expected_pid() + L"_" + system_env(L"ZARVEL_ONEFILE_TIME_US") + L"_" +
                          system_env(L"ZARVEL_ONEFILE_RANDOM"));
}

// The folders are read from the registry through NTDLL's functions, found
// at run time; the tests hand out their own NtQueryValueKey, which answers
// from a table of value names.
struct PlantedValue {
    const wchar_t* name;
    DWORD type;  // REG_NONE: the value is not there
    const wchar_t* text;
};
const PlantedValue* planted_values;
size_t planted_count;
bool planted_failure;

LONG WINAPI planted_query_value(HANDLE, UNICODE_STRING* name, int, void* out, ULONG size, ULONG* needed)
{
    if (planted_failure)
        return static_cast<LONG>(0xC0000022);  // access denied
    const std::wstring wanted(name->Buffer, name->Length / sizeof(wchar_t));
    for (size_t i = 0; i < planted_count; ++i) {
        const PlantedValue& value = planted_values[i];
        if (wanted != value.name)
            continue;
        if (value.type == REG_NONE)
            break;
        const ULONG bytes = static_cast<ULONG>((wcslen(value.text) + 1) * sizeof(wchar_t));
        const ULONG header[3] = {0, value.type, bytes};
        *needed = sizeof header + bytes;
        if (size < *needed)
            return static_cast<LONG>(0x80000005);  // buffer overflow
        memcpy(out, header, sizeof header);
        memcpy(static_cast<char*>(out) + sizeof header, value.text, bytes);
        return 0;
    }
    return static_cast<LONG>(0xC0000034);  // no such value
}

FARPROC system_query_value;
// Every other function is looked up as usual, not through the swapped slot.
decltype(__imp_GetProcAddress) system_get_proc_address;
FARPROC WINAPI planted_functions(HMODULE module, LPCSTR name)
{
    if (strcmp(name, "NtQueryValueKey") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&planted_query_value));
    return system_get_proc_address(module, name);
}

TEST_F(PathTemplate, FolderPlaceholdersFromTheRegistry)
{
    system_get_proc_address = __imp_GetProcAddress;
    ImportSwap swap(&__imp_GetProcAddress, &planted_functions);
    struct Case {
        const char* what;
        std::vector<PlantedValue> values;
        const wchar_t* home;   // nullptr: the expansion fails
        const wchar_t* cache;
    };
    SetEnvironmentVariableW(L"TW_TEST_DRIVE", L"D:");
    const std::vector<Case> cases = {
        {"as the system writes them",
         {{L"ProfileImagePath", REG_EXPAND_SZ, L"C:\\Users\\u"},
          {L"Local AppData", REG_EXPAND_SZ, L"%USERPROFILE%\\AppData\\Local"}},
         L"C:\\Users\\u\\x", L"C:\\Users\\u\\AppData\\Local\\x"},
        {"trailing backslashes trimmed",
         {{L"ProfileImagePath", REG_SZ, L"C:\\Users\\u\\\\"},
          {L"Local AppData", REG_EXPAND_SZ, L"%USERPROFILE%\\AppData\\Local\\"}},
         L"C:\\Users\\u\\x", L"C:\\Users\\u\\\\\\AppData\\Local\\x"},
        {"no Local AppData: the default below the profile",
         {{L"ProfileImagePath", REG_SZ, L"C:\\Users\\u"}, {L"Local AppData", REG_NONE, nullptr}},
         L"C:\\Users\\u\\x", L"C:\\Users\\u\\AppData\\Local\\x"},
        {"moved elsewhere, with a variable of the environment",
         {{L"ProfileImagePath", REG_EXPAND_SZ, L"%TW_TEST_DRIVE%\\Users\\u"},
          {L"Local AppData", REG_EXPAND_SZ, L"%TW_TEST_DRIVE%\\Local"}},
         L"D:\\Users\\u\\x", L"D:\\Local\\x"},
        {"no profile entry", {{L"ProfileImagePath", REG_NONE, nullptr}}, nullptr, nullptr},
        {"a profile that is not text", {{L"ProfileImagePath", REG_DWORD, L"x"}}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        planted_values = c.values.data();
        planted_count = c.values.size();
        const Expansion home = expand(L"ab{HOME}\\x");
        const Expansion cache = expand(L"ab{CACHE_DIR}\\x");
        EXPECT_EQ(home.ok, c.home != nullptr);
        EXPECT_EQ(home.text, c.home != nullptr ? std::wstring(L"ab") + c.home : L"ab");
        EXPECT_EQ(cache.ok, c.cache != nullptr);
        EXPECT_EQ(cache.text, c.cache != nullptr ? std::wstring(L"ab") + c.cache : L"ab");
    }
    planted_failure = true;
    EXPECT_FALSE(expand(L"{HOME}").ok);
    EXPECT_FALSE(expand(L"{CACHE_DIR}").ok);
    planted_failure = false;
    SetEnvironmentVariableW(L"TW_TEST_DRIVE", nullptr);
}

// The folders are the shell's, here as there found for the user this
// process runs as, also when the variables that usually mirror them say
// something else.
TEST_F(PathTemplate, FoldersAreTheShellsWhateverTheEnvironmentSays)
{
    const wchar_t* names[] = {L"USERPROFILE", L"LOCALAPPDATA", L"HOMEDRIVE", L"HOMEPATH"};
    std::wstring saved[4];
    for (size_t i = 0; i < 4; ++i) {
        saved[i] = system_env(names[i]);
        SetEnvironmentVariableW(names[i], L"C:\\elsewhere");
    }
    // Both the expected text and the expansion are taken while the four variables point elsewhere,
    // and the variables are restored before anything is compared.
    const std::wstring expected = expected_home() + L"|" + expected_cache_dir();
    Expansion e = expand(L"{HOME}|{CACHE_DIR}");
    for (size_t i = 0; i < 4; ++i)
        SetEnvironmentVariableW(names[i], saved[i].empty() ? nullptr : saved[i].c_str());
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.text, expected);
}

// --- abnormal ends: silent, exit code 3 ---------------------------------------

void expand_or_exit(const wchar_t* text, size_t capacity)
{
    // The capacity passed in must not exceed these 4096 units.
    wchar_t out[4096];
    expand_path_template(out, text, capacity);
    _exit(0);  // reached only when the expansion did not end the process
}

// VERSION needs nine units and a terminator, one more than 9 offers. After "ab", a capacity of 8
// leaves six units, too few for "C:\long" with its terminator. The pattern "^$" requires that
// nothing is written to standard error.
TEST_F(PathTemplate, ValueThatDoesNotFitIsAnAbnormalEnd)
{
    EXPECT_EXIT(expand_or_exit(L"{VERSION}", 9), testing::ExitedWithCode(3), "^$");
    EXPECT_EXIT(expand_or_exit(L"ab{PID}", 3), testing::ExitedWithCode(3), "^$");
    EXPECT_EXIT(
        {
            Argv0Swap argv0(L"C:\\long\\program.exe");
            expand_or_exit(L"ab{PROGRAM_DIR}", 8);
        },
        testing::ExitedWithCode(3), "^$");
}

// Number parsers such as wcstol would accept part or all of these values: the 12 of "12a", a sign,
// a leading space. Here a single character other than a digit is enough to end the process.
TEST_F(PathTemplate, ParentValueWithANonDigitIsAnAbnormalEnd)
{
    for (const wchar_t* value : {L"12a", L"-1", L" 1"}) {
        SCOPED_TRACE(testing::Message() << "ZARVEL_ONEFILE_PARENT=" << value);
        SetEnvironmentVariableW(L"ZARVEL_ONEFILE_PARENT", value);
        EXPECT_EXIT(expand_or_exit(L"{PID}", 4096), testing::ExitedWithCode(3), "^$");
    }
}

// __argc is changed inside the death test's statement, so only the child process sees it.
TEST_F(PathTemplate, ProgramWithoutArgv0IsAnAbnormalEnd)
{
    EXPECT_EXIT(
        {
            __argc = 0;
            expand_or_exit(L"{PROGRAM}", 4096);
        },
        testing::ExitedWithCode(3), "^$");
}

// --- the run values on their own ---------------------------------------------

TEST(RunValues, RandomValueFromSeed)
{
    // Fixed pairs of seed and result: any change to the generator or to the order of its
    // characters shows here. The seeds with the top bit set would reveal signed arithmetic.
    struct {
        uint32_t seed;
        const wchar_t* expected;
    } const cases[] = {
        {1, L"IQHFT9HQGrI"},
        {2, L"QgKCBhojWbY"},
        {0xFFFFFFFFu, L"H_9D2pHssPs"},
        {0x12345678u, L"paPEmIhNHSk"},
        {0x80000000u, L"AIRIlEGeIMI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed);
        // Eleven characters and the terminator.
        wchar_t out[12];
        random_value_from_seed(c.seed, out);
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(RunValues, RandomValuesAreElevenCharactersOfTheAlphabetAndDistinct)
{
    // The last character carries 4 bits and two zero bits: its index in the
    // alphabet is a multiple of 4.
    std::set<std::wstring> seen;
    for (uint32_t seed = 1; seed <= 4096; ++seed) {
        wchar_t out[12];
        random_value_from_seed(seed * 2654435761u, out);
        const std::wstring value(out);
        ASSERT_EQ(value.size(), 11u) << value;
        ASSERT_EQ(value.find_first_not_of(kAlphabet), std::wstring::npos) << value;
        ASSERT_EQ((wcschr(kAlphabet, value[10]) - kAlphabet) % 4, 0) << value;
        seen.insert(value);
    }
    EXPECT_EQ(seen.size(), 4096u) << "two seeds gave the same value";
}

TEST(RunValues, RandomSeedDependsOnEveryInputBitAndIsNeverZero)
{
    const uint64_t counter = 0x0123456789ABCDEFull, address = 0x00007FF6A1B2C3D4ull;
    const uint32_t process_id = 0x1A2C;
    const uint32_t base = random_seed(counter, address, process_id);
    EXPECT_EQ(random_seed(counter, address, process_id), base) << "not a function of its inputs alone";
    for (int bit = 0; bit < 64; ++bit) {
        SCOPED_TRACE(testing::Message() << "bit " << bit);
        EXPECT_NE(random_seed(counter ^ (1ull << bit), address, process_id), base) << "of the counter";
        EXPECT_NE(random_seed(counter, address ^ (1ull << bit), process_id), base) << "of the address";
        if (bit < 32) {
            EXPECT_NE(random_seed(counter, address, process_id ^ (1u << bit)), base) << "of the process ID";
        }
    }
    // Inputs whose parts cancel out still give a seed that the generator can use.
    const struct {
        uint64_t counter, address;
        uint32_t process_id;
    } cancelling[] = {
        {0, 0, 0},
        {0x0000000700000007ull, 0, 0},
        {0, 0x0000123400000000ull, 0x1234},
        {0xFFFFFFFF00000000ull, 0x00000000FFFFFFFFull, 0},
    };
    for (const auto& c : cancelling)
        EXPECT_NE(random_seed(c.counter, c.address, c.process_id), 0u);
}

// A FILETIME counts steps of 100 ns, so the microseconds are the count divided by 10, modulo one
// million, padded to six digits: 1230420317 gives 123042031 and then "042031". The start value is
// the plain count without padding.
TEST(RunValues, TimeValuesFromAFiletimeCount)
{
    struct {
        uint64_t filetime;
        const wchar_t* time_us;
        const wchar_t* start;
    } const cases[] = {
        {1230420317ull, L"042031", L"1230420317"},
        {0, L"000000", L"0"},
        {9, L"000000", L"9"},
        {10, L"000001", L"10"},
        {9999999, L"999999", L"9999999"},
        {10000000, L"000000", L"10000000"},
        {133497552004203170ull, L"420317", L"133497552004203170"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "T " << c.filetime);
        wchar_t time_us[7];
        // Room for the 20 digits of the largest 64-bit value and the terminator.
        wchar_t start[21];
        time_us_value(c.filetime, time_us);
        start_value(c.filetime, start);
        EXPECT_STREQ(time_us, c.time_us);
        EXPECT_STREQ(start, c.start);
    }
}

}  // namespace
