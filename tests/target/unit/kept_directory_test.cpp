// Placing a first start's folder as the kept directory, where a unit test
// can step in at the one moment the outside cannot reach: right after the
// rename, before the start holds the folder, another start may take it
// apart. The start then unpacks again rather than fail or run from a
// folder that is gone. And the kept directory's default base,
// "{CACHE_DIR}\<program>", from registry values that name no folder.
#include "run_directory/kept_directory.h"

#include "base/messages.h"
#include "launcher/launcher_run.h"
#include "run_directory/kept_listing.h"
#include "run_directory/kept_paths.h"
#include "run_directory/kept_record.h"
#include "run_directory/kept_strangers.h"
#include "runtime_env/kept_mode.h"
#include "runtime_env/private_directory.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" decltype(&MoveFileExW) __imp_MoveFileExW;

namespace {

constexpr wchar_t kName[] = L"app_0123456789abcdef";

void set_kept_name(const wchar_t* name)
{
    auto* record = const_cast<wchar_t*>(tarnwick_kept_directory);
    DWORD protection = 0;
    VirtualProtect(record, kKeptDirectoryNameCapacity * sizeof(wchar_t), PAGE_READWRITE, &protection);
    wcscpy(record, name);
    VirtualProtect(record, kKeptDirectoryNameCapacity * sizeof(wchar_t), protection, &protection);
}

std::wstring taken_to;
decltype(&MoveFileExW) system_move;

// The rename into place, and at once another start's taking the folder away.
BOOL WINAPI rename_then_take_away(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    if (!system_move(from, to, flags))
        return FALSE;
    system_move(to, taken_to.c_str(), 0);
    return TRUE;
}

class KeptDirectory : public testing::Test {
protected:
    void SetUp() override
    {
        base_ = make_scratch_directory(L"kept_directory") + L"\\";
        set_kept_name(kName);
        wcscpy(run_directory, (base_ + L"onefile_1_000000_AAAAAAAAAAA").c_str());
        find_kept_directory();
        taken_to = base_ + L"taken";
    }
    void TearDown() override
    {
        release_kept_directory();
        set_kept_name(L"");
        remove_tree(base_.substr(0, base_.size() - 1));
    }

    // The payload as a start unpacks it.
    void unpack()
    {
        ASSERT_TRUE(CreateDirectoryW(run_directory, private_directory_attributes()));
        CreateDirectoryW((std::wstring(run_directory) + L"\\sub").c_str(), private_directory_attributes());
        write_file(std::wstring(run_directory) + L"\\app.dll");
        write_file(std::wstring(run_directory) + L"\\sub\\data.txt");
    }

    std::wstring base_;
};

TEST_F(KeptDirectory, AFolderTakenAwayBeforeItIsHeldIsUnpackedAgain)
{
    unpack();
    {
        ImportSwap swap(&__imp_MoveFileExW, &rename_then_take_away);
        system_move = swap.original<decltype(&MoveFileExW)>();
        EXPECT_EQ(keep_run_directory(), KeptOutcome::taken_away);
    }
    EXPECT_FALSE(exists(run_directory));
    EXPECT_FALSE(exists(kept_directory));
    EXPECT_TRUE(exists(taken_to + L"\\app.dll"));
    // Unpacked again, the folder is placed and held.
    unpack();
    EXPECT_EQ(keep_run_directory(), KeptOutcome::kept);
    EXPECT_FALSE(exists(run_directory));
    EXPECT_TRUE(exists(std::wstring(kept_directory) + L"\\sub\\data.txt"));
    EXPECT_EQ(use_kept_directory(), KeptState::ready);
}

// The registry as the launcher reads it (NtQueryValueKey, found at run
// time), answering from a table: a value's type and bytes, or none.
struct PlantedValue {
    const wchar_t* name;
    DWORD type;  // REG_NONE: the value is not there
    std::wstring text;
};
const std::vector<PlantedValue>* planted;

LONG WINAPI planted_query_value(HANDLE, void* value_name, int, void* out, ULONG size, ULONG* needed)
{
    const auto* name = static_cast<const UNICODE_STRING*>(value_name);
    const std::wstring wanted(name->Buffer, name->Length / sizeof(wchar_t));
    for (const PlantedValue& value : *planted) {
        if (wanted != value.name || value.type == REG_NONE)
            continue;
        const ULONG bytes = static_cast<ULONG>(value.type == REG_DWORD ? 4 : (value.text.size() + 1) * sizeof(wchar_t));
        const ULONG header[3] = {0, value.type, bytes};
        *needed = sizeof header + bytes;
        if (size < *needed)
            return static_cast<LONG>(0x80000005);  // buffer overflow
        memcpy(out, header, sizeof header);
        memcpy(static_cast<char*>(out) + sizeof header, value.text.c_str(), bytes);
        return 0;
    }
    return static_cast<LONG>(0xC0000034);  // no such value
}

// A start in kept mode with the default base, whose "Local AppData" or
// profile folder is damaged or not a full path: the template's failure,
// named, before anything is made; never a base under the current
// directory or a drive's current folder, never an end without a word.
TEST(KeptDefaultBase, CacheFolderThatNamesNoFolderIsTheTemplatesFailure)
{
    const std::wstring profile = L"C:\\users\\kept-test";
    const std::vector<std::pair<const char*, std::vector<PlantedValue>>> cases = {
        {"Local AppData a number", {{L"ProfileImagePath", REG_SZ, profile}, {L"Local AppData", REG_DWORD, L"xy"}}},
        {"Local AppData too long",
         {{L"ProfileImagePath", REG_SZ, profile}, {L"Local AppData", REG_SZ, L"C:\\" + std::wstring(300, L'x')}}},
        {"a profile that is not text", {{L"ProfileImagePath", REG_DWORD, L"xy"}}},
        {"Local AppData relative", {{L"ProfileImagePath", REG_SZ, profile}, {L"Local AppData", REG_SZ, L"AppData\\Local"}}},
        {"Local AppData with a variable that is not set",
         {{L"ProfileImagePath", REG_SZ, profile},
          {L"Local AppData", REG_EXPAND_SZ, L"%NO_SUCH_VARIABLE_OF_KEPT_TEST%\\Local"}}},
        {"Local AppData empty", {{L"ProfileImagePath", REG_SZ, profile}, {L"Local AppData", REG_SZ, L""}}},
        {"Local AppData a drive alone", {{L"ProfileImagePath", REG_SZ, profile}, {L"Local AppData", REG_SZ, L"C:"}}},
        {"a relative profile, no Local AppData", {{L"ProfileImagePath", REG_SZ, L"users\\kept-test"}}},
    };
    char message[512];
    snprintf(message, sizeof message, kTemplateExpansionFailed, L"{CACHE_DIR}\\app\\onefile_{PID}_{TIME_US}_{RANDOM}");
    message[strcspn(message, "\n")] = '\0';
    const std::string pattern = "^" + regex_escaped(message) + "\r?\n$";
    // One folder for the test and the children of its death tests, which
    // run this function again up to their own EXPECT_EXIT and end inside it:
    // a folder of each process's own would be left behind by every child.
    wchar_t temp[MAX_PATH + 1];
    const DWORD temp_length = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_TRUE(temp_length > 0 && temp_length <= MAX_PATH);
    const std::wstring cwd = std::wstring(temp) + L"tw_unit_kept_default_base";
    CreateDirectoryW(cwd.c_str(), nullptr);
    wchar_t program[] = L"launcher.exe";
    wchar_t* argv[] = {program, nullptr};
    for (const auto& [what, values] : cases) {
        SCOPED_TRACE(what);
        planted = &values;
        EXPECT_EXIT(
            {
                clear_handoff_variables();
                set_kept_name(kName);
                SetCurrentDirectoryW(cwd.c_str());
                RegistryQuerySwap swap(&planted_query_value);
                launcher_run(1, argv);
                _exit(0);
            },
            testing::ExitedWithCode(3), pattern);
    }
    // Nothing was made where the current directory is.
    EXPECT_EQ(count_entries(cwd), 0);
    remove_tree(cwd);
}

// The walks below a kept directory go equally deep: a payload file in a
// folder as deep as a record lists is no stranger to the content check's
// search (a folder it could not enter would be one, and the kept folder
// would never be used); one folder deeper is not recorded at all.
TEST(KeptWalks, AFolderAsDeepAsTheRecordListsIsNoStranger)
{
    const std::wstring root = make_scratch_directory(L"kept_depth");
    const struct {
        int depth;  // of the file's folder, the directory's own entries at 0
        bool listed;
    } cases[] = {{1, true}, {65, true}, {kKeptMaxDepth, true}, {kKeptMaxDepth + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        const std::wstring directory = root + L"\\" + std::to_wstring(c.depth);
        std::wstring path = L"\\\\?\\" + directory;
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        for (int level = 0; level < c.depth; ++level) {
            path += L"\\d";
            ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        }
        write_file(path + L"\\data.txt");
        write_file(L"\\\\?\\" + directory + L"\\app.dll");
        KeptList list{};
        EXPECT_EQ(list_payload_files(directory.c_str(), list), c.listed);
        if (c.listed) {
            EXPECT_EQ(list.count, 2u);
            std::vector<wchar_t> found(kMaxStrangerUnits);
            EXPECT_FALSE(find_loadable_stranger(list, directory.c_str(), found.data()))
                << testing::PrintToString(std::wstring(found.data()));
        }
        free_kept_list(list);
    }
    remove_tree(root);
}

}  // namespace
