// The names the sweep of stale runs may look at: the run directory's own
// pattern, and its marker beside it; nothing else.
#include "run_directory/stale_runs.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const wchar_t* name;
    const wchar_t* suffix;
    bool matches;
};

const NameCase kNames[] = {
    {L"onefile_364_627346_byzEAQyoBHc", L"", true},
    {L"onefile_4294967295_000000_-_-_-_-_-_-", L"", true},
    {L"onefile_1_999999_AAAAAAAAAAA", L"", true},
    {L"onefile_364_627346_byzEAQyoBHc.marker", L".marker", true},
    {L"onefile_364_627346_byzEAQyoBHc.marker", L"", false},
    {L"onefile_364_627346_byzEAQyoBHc", L".marker", false},
    {L"onefile__627346_byzEAQyoBHc", L"", false},            // no process ID
    {L"onefile_12345678901_627346_byzEAQyoBHc", L"", false},  // 11 digits
    {L"onefile_364_62734_byzEAQyoBHc", L"", false},          // 5 digits of time
    {L"onefile_364_6273461_byzEAQyoBHc", L"", false},        // 7 digits of time
    {L"onefile_364_627346_byzEAQyoBH", L"", false},          // 10 random units
    {L"onefile_364_627346_byzEAQyoBHcx", L"", false},        // 12 random units
    {L"onefile_364_627346_byzEAQyo.Hc", L"", false},         // not base64url
    {L"onefile_364_627346_byzEAQyoBHc.txt", L"", false},
    {L"Onefile_364_627346_byzEAQyoBHc", L"", false},
    {L"xonefile_364_627346_byzEAQyoBHc", L"", false},
    {L"onefile_", L"", false},
    {L"", L"", false},
};

TEST(StaleRuns, OnlyTheRunDirectoryPatternAndItsMarkerMatch)
{
    for (const NameCase& c : kNames)
        EXPECT_EQ(is_run_name(c.name, c.suffix), c.matches) << "name " << testing::PrintToString(std::wstring(c.name))
                                                          << " suffix " << testing::PrintToString(std::wstring(c.suffix));
}

}  // namespace
