// The run's directories are private to the user: what descriptor they get,
// that every directory is made with it, and that a run directory someone
// else made first is refused. (Wine keeps no descriptors of its own on
// disk, so the descriptor is checked where the launcher hands it over.)
#include "base/messages.h"
#include "base/run_state.h"
#include "payload/directory_creation.h"
#include "payload/directory_creation_test_hooks.h"
#include "payload/target_path.h"
#include "runtime_env/private_directory.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <cwchar>
#include <string>
#include <vector>

// Checks which security attributes the run's directories are created with, and that a run
// directory which already exists ends the program. The tests that touch the disk work through the
// launcher's global buffers: they write run_directory, derive target_path from it with
// build_target_path, then call ensure_parent_directory. To see the attributes argument, one test
// swaps the import slot declared here for a recorder that forwards to the real function.
extern "C" decltype(&CreateDirectoryW) __imp_CreateDirectoryW;

namespace {

std::wstring user_sid()
{
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // Holds the TOKEN_USER and, behind it, the SID it points to; a SID takes at most 68 bytes, so
    // 256 are enough.
    char buffer[256];
    DWORD size = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    CloseHandle(token);
    wchar_t* text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text));
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

TEST(PrivateDirectory, DescriptorGrantsTheUserAloneAndInheritsNothing)
{
    SECURITY_ATTRIBUTES* attributes = private_directory_attributes();
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes, private_directory_attributes());  // built once
    EXPECT_EQ(attributes->nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_FALSE(attributes->bInheritHandle);

    wchar_t* sddl = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        attributes->lpSecurityDescriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr));
    // The exact string match rules out a second entry. P blocks entries from the parent folder;
    // the single A entry gives the user full access (FA), and OICI passes it on to files and
    // subfolders.
    EXPECT_EQ(std::wstring(sddl), L"D:P(A;OICI;FA;;;" + user_sid() + L")");
    LocalFree(sddl);
}

std::vector<const SECURITY_ATTRIBUTES*> attributes_seen;
decltype(&CreateDirectoryW) real_create_directory;

BOOL WINAPI recording_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes)
{
    // Keeps the address, not a copy. Comparing addresses later works because
    // private_directory_attributes returns the same pointer each time.
    attributes_seen.push_back(attributes);
    return real_create_directory(path, attributes);
}

TEST(PrivateDirectory, EveryDirectoryOfTheRunIsMadeWithIt)
{
    const std::wstring scratch = make_scratch_directory(L"private");
    wcscpy(run_directory, (scratch + L"\\onefile_run").c_str());
    build_target_path(run_directory, L"a\\b\\file.txt");

    // Swapped in only after the scratch folder exists, since that one is made with null attributes
    // and would be recorded too.
    ImportSwap swap(&__imp_CreateDirectoryW, recording_create_directory);
    // The recorder calls through this pointer, so it has to be set before anything creates a
    // directory.
    real_create_directory = swap.original<decltype(&CreateDirectoryW)>();
    attributes_seen.clear();
    ensure_parent_directory(target_path);

    EXPECT_TRUE(is_directory(std::wstring(run_directory) + L"\\a\\b"));
    // With nothing recorded, the loop below would pass without checking anything.
    ASSERT_FALSE(attributes_seen.empty());
    for (const SECURITY_ATTRIBUTES* seen : attributes_seen)
        EXPECT_EQ(seen, private_directory_attributes());
    remove_tree(scratch);
}

TEST(PrivateDirectory, RunDirectoryThatAlreadyExistsIsRefused)
{
    const std::wstring scratch = make_scratch_directory(L"planted");
    wcscpy(run_directory, (scratch + L"\\onefile_run").c_str());
    ASSERT_TRUE(CreateDirectoryW(run_directory, nullptr));
    build_target_path(run_directory, L"app.dll");
    // The exit happens in a child process that runs this test from the top with a scratch folder
    // of its own, named by its process ID. The parent's folder is therefore still there for the
    // checks below. Error 183 is ERROR_ALREADY_EXISTS.
    EXPECT_EXIT(ensure_parent_directory(target_path), testing::ExitedWithCode(2),
                "^" + regex_escaped(kUnpackFailed) + " \\(\\[Error 183\\] .*\\)");
    // Subdirectories that already exist are fine: duplicates of a payload.
    std::wstring sub = std::wstring(run_directory) + L"\\sub";
    ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
    EXPECT_TRUE(make_directory_cached(sub.c_str()));
    remove_tree(scratch);
}

}  // namespace
