// Environment access by narrow name and the hand-off variables that the
// parent writes.
#include "runtime_env/handoff_env.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>

// Exercises the hand-off code against the real environment of the test process, setting a variable
// through one interface and reading it back through another. The fixture clears the variables
// before and after its tests, because they belong to the whole process. Lengths that the system
// may refuse to store are covered by a test that swaps the import slot declared here for a
// function reporting a chosen length. Names over the limit end the process, so those calls run in
// death tests.
extern "C" decltype(&GetEnvironmentVariableW) __imp_GetEnvironmentVariableW;

namespace {

// The strings that env_get and env_get_wide return are released with free, so unique_ptr's default
// delete would not pair with their allocation.
struct FreeDeleter {
    void operator()(wchar_t* p) const { free(p); }
};
using Value = std::unique_ptr<wchar_t, FreeDeleter>;

const char kProbe[] = "ZARVEL_UNIT_PROBE";

class HandoffEnv : public testing::Test {
protected:
    void SetUp() override
    {
        clear_handoff_variables();
        SetEnvironmentVariableW(L"ZARVEL_UNIT_PROBE", nullptr);
    }
    // The same reset serves as tear-down, so a value left by a failed assertion does not reach the
    // next test.
    void TearDown() override { SetUp(); }
};

TEST_F(HandoffEnv, ResetForParentDropsRunValuesAndNamesThisProcess)
{
    // Values as an earlier run might leave them; the directory is set too, to show that the reset
    // spares it.
    SetEnvironmentVariableW(L"ZARVEL_ONEFILE_START", L"133497552004203170");
    SetEnvironmentVariableW(L"ZARVEL_ONEFILE_TIME_US", L"042031");
    SetEnvironmentVariableW(L"ZARVEL_ONEFILE_RANDOM", L"IQHFT9HQGrI");
    SetEnvironmentVariableW(L"ZARVEL_ONEFILE_PARENT", L"99999");
    SetEnvironmentVariableW(L"ZARVEL_ONEFILE_DIRECTORY", L"C:\\kept");

    reset_handoff_for_parent();

    for (const wchar_t* name : {L"ZARVEL_ONEFILE_START", L"ZARVEL_ONEFILE_TIME_US", L"ZARVEL_ONEFILE_RANDOM"}) {
        SCOPED_TRACE(testing::Message() << name);
        EXPECT_EQ(GetEnvironmentVariableW(name, nullptr, 0), 0u) << "still set";
        // The error must be read straight after the query. It tells a variable that is absent from
        // a query that failed for another reason.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    }
    // The planted 99999 gives way to this process's own id, written in decimal.
    EXPECT_EQ(system_env(L"ZARVEL_ONEFILE_PARENT"), std::to_wstring(GetCurrentProcessId()));
    EXPECT_EQ(system_env(L"ZARVEL_ONEFILE_DIRECTORY"), L"C:\\kept");
}

TEST_F(HandoffEnv, SetGetAndRemove)
{
    EXPECT_TRUE(env_set(kProbe, L"a value with blanks"));
    Value read(env_get(kProbe));
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read.get(), L"a value with blanks");
    Value read_wide(env_get_wide(L"ZARVEL_UNIT_PROBE"));
    ASSERT_NE(read_wide, nullptr);
    EXPECT_STREQ(read_wide.get(), L"a value with blanks");
    // Both copies are still owned here, so different addresses prove separate allocations.
    EXPECT_NE(read.get(), read_wide.get()) << "every read makes its own copy";

    // A null value removes the variable. env_get gives null for an empty value as well, so the
    // system query below is what proves that the variable is gone.
    env_set(kProbe, nullptr);
    EXPECT_EQ(Value(env_get(kProbe)), nullptr);
    EXPECT_EQ(GetEnvironmentVariableW(L"ZARVEL_UNIT_PROBE", nullptr, 0), 0u);
}

TEST_F(HandoffEnv, EmptyValueCountsAsNotSet)
{
    ASSERT_TRUE(SetEnvironmentVariableW(L"ZARVEL_UNIT_PROBE", L""));
    EXPECT_EQ(Value(env_get(kProbe)), nullptr);
    EXPECT_EQ(Value(env_get_wide(L"ZARVEL_UNIT_PROBE")), nullptr);
}

TEST_F(HandoffEnv, ValueLengthLimit)
{
    // 32,767 characters is the longest value read. One more gives null, not a shortened string.
    struct {
        size_t length;
        bool read_whole;
    } const cases[] = {{1, true}, {32766, true}, {32767, true}, {32768, false}, {40000, false}};
    std::string not_kept;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "value of " << c.length << " characters");
        std::wstring value(c.length, L'v');
        value.back() = L'e';  // a cut value would lose this
        // With no buffer the system returns the size including the terminator, so a whole value of
        // 32,766 characters reports 32,767.
        if (!SetEnvironmentVariableW(L"ZARVEL_UNIT_PROBE", value.c_str()) ||
            GetEnvironmentVariableW(L"ZARVEL_UNIT_PROBE", nullptr, 0) != c.length + 1) {
            // The system refused or cut the value: the limit cannot be seen here.
            not_kept += " " + std::to_string(c.length);
            continue;
        }
        Value read(env_get(kProbe));
        if (c.read_whole) {
            ASSERT_NE(read, nullptr);
            EXPECT_TRUE(std::wstring(read.get()) == value) << "value read with " << wcslen(read.get()) << " characters";
        } else {
            EXPECT_EQ(read, nullptr);
        }
    }
    // Wine keeps no value of 32,767 units or more: those lengths are read as
    // the system reports them in ValueLengthLimitAsTheSystemReportsIt.
    if (!not_kept.empty())
        RecordProperty("lengths_not_kept", not_kept);
}

// A value of `reported_length` units, as GetEnvironmentVariableW gives it: the
// size needed, terminator included, when the buffer is too small.
size_t reported_length;

// Ignores the name and follows the two return conventions of the real function. With a length of
// 32,768 and room for 32,768, the 32,769 units needed do not fit, so it returns 32,769 and writes
// nothing. When the value fits, it returns the length without the terminator.
DWORD WINAPI value_of_reported_length(LPCWSTR, LPWSTR buffer, DWORD room)
{
    if (reported_length + 1 > room)
        return static_cast<DWORD>(reported_length + 1);
    for (size_t i = 0; i < reported_length; ++i)
        buffer[i] = i + 1 == reported_length ? L'e' : L'v';
    buffer[reported_length] = L'\0';
    return static_cast<DWORD>(reported_length);
}

TEST_F(HandoffEnv, ValueLengthLimitAsTheSystemReportsIt)
{
    // The swap affects calls made through this import slot, and it has to be in place before
    // env_get runs.
    ImportSwap swap(&__imp_GetEnvironmentVariableW, &value_of_reported_length);
    const struct {
        size_t length;
        bool read_whole;
    } cases[] = {{1, true}, {32766, true}, {32767, true}, {32768, false}, {40000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "value of " << c.length << " characters");
        reported_length = c.length;
        Value read(env_get(kProbe));
        if (c.read_whole) {
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(wcslen(read.get()), c.length);
            EXPECT_EQ(read.get()[c.length - 1], L'e');
        } else {
            EXPECT_EQ(read, nullptr);
        }
    }
}

TEST_F(HandoffEnv, NameOfFortyCharactersIsTheLongest)
{
    // The prefix has 12 characters, and 28 more make 40.
    const std::string forty = "ZARVEL_UNIT_" + std::string(28, 'N');
    ASSERT_EQ(forty.size(), 40u);
    EXPECT_TRUE(env_set(forty.c_str(), L"forty"));
    Value read(env_get(forty.c_str()));
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read.get(), L"forty");
    // The fixture removes the probe variable by its own name, so this one is removed here.
    env_set(forty.c_str(), nullptr);

    const std::string forty_one = forty + "X";
    // The statement runs in a child process. _exit(0) is reached only if env_set returns, so exit
    // code 3 shows that the call itself ended the process; the pattern requires that nothing was
    // written to stderr.
    EXPECT_EXIT(
        {
            env_set(forty_one.c_str(), L"x");
            _exit(0);
        },
        testing::ExitedWithCode(3), "^$");
    EXPECT_EXIT(
        {
            free(env_get(forty_one.c_str()));
            _exit(0);
        },
        testing::ExitedWithCode(3), "^$");
}

TEST_F(HandoffEnv, PublishLaunchDetails)
{
    wchar_t module[MAX_PATH + 1];
    DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH + 1);
    ASSERT_GT(n, 0u);
    // Copies the characters before the last backslash, so the directory has no trailing separator.
    std::wstring directory(module, wcsrchr(module, L'\\'));
    wchar_t short_directory[MAX_PATH + 1];
    ASSERT_GT(GetShortPathNameW(directory.c_str(), short_directory, MAX_PATH + 1), 0u);

    // The blank and the quotes show that the text is published unchanged, with no quoting added.
    const wchar_t argv0[] = L"tarn \"wick\"";
    publish_launch_details(argv0);

    EXPECT_EQ(system_env(L"ZARVEL_ONEFILE_DIRECTORY"), short_directory);
    EXPECT_EQ(system_env(L"ZARVEL_ORIGINAL_ARGV0"), argv0);
    EXPECT_NE(system_env(L"ZARVEL_ONEFILE_DIRECTORY").back(), L'\\');
}

TEST(HandoffNumber, OnlyWholeDecimalNumbersWithinTheLimit)
{
    struct Case {
        const wchar_t* value;
        unsigned long long limit;
        bool taken;
        unsigned long long number;
    };
    const Case cases[] = {
        {L"4242", 0xFFFFFFFFull, true, 4242},
        {L"0", 0xFFFFFFFFull, true, 0},
        {L"000000000000000000000042", 0xFFFFFFFFull, true, 42},
        {L"4294967295", 0xFFFFFFFFull, true, 4294967295ull},
        {L"4294967296", 0xFFFFFFFFull, false, 0},
        {L"18446744073709551615", ~0ull, true, ~0ull},
        {L"18446744073709551616", ~0ull, false, 0},
        {L"99999999999999999999999", ~0ull, false, 0},
        {L"+12", 0xFFFFFFFFull, false, 0},
        {L"-1", 0xFFFFFFFFull, false, 0},
        {L" 12", 0xFFFFFFFFull, false, 0},
        {L"12 ", 0xFFFFFFFFull, false, 0},
        {L"12a", 0xFFFFFFFFull, false, 0},
        {L"0x10", ~0ull, false, 0},
        {L"\u0661\u0662", ~0ull, false, 0},
        {L"", ~0ull, false, 0},
        {nullptr, ~0ull, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value [" << (c.value != nullptr ? c.value : L"(none)") << "]");
        unsigned long long number = 1;
        EXPECT_EQ(parse_handoff_number(c.value, c.limit, number), c.taken);
        if (c.taken)
            EXPECT_EQ(number, c.number);
    }
}

}  // namespace
