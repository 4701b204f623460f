// Repairing a kept directory in place from a fresh copy of the payload: a
// payload file the user changed, one that is gone, the user's own files, a
// file the application wrote and a user's copy's name already taken. After
// the repair the payload's files are the payload's again, each changed one
// is kept beside it under the first free "<name>.user-changed" name, and
// nothing else, inside the folder or around it, has changed. With the
// content check a file changed without a change of size or time is found
// too; without it the record's size and time vouch for it.
#include "run_directory/kept_repair.h"

#include "run_directory/kept_content_check.h"
#include "run_directory/kept_directory.h"
#include "run_directory/kept_listing.h"
#include "run_directory/kept_record.h"
#include "runtime_env/kept_mode.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kName[] = L"app_0123456789abcdef";

template <typename T>
void set_compiled_in(const T* record, size_t size, const void* value)
{
    DWORD protection = 0;
    VirtualProtect(const_cast<T*>(record), size, PAGE_READWRITE, &protection);
    memcpy(const_cast<T*>(record), value, size);
    VirtualProtect(const_cast<T*>(record), size, protection, &protection);
}

void set_kept_name(const wchar_t* name)
{
    wchar_t value[kKeptDirectoryNameCapacity] = {};
    wcscpy(value, name);
    set_compiled_in(tarnwick_kept_directory, sizeof value, value);
}

void set_check_content(bool on)
{
    const uint32_t options = on ? kKeptCheckContent : 0;
    set_compiled_in(&tarnwick_kept_options, sizeof options, &options);
}

uint64_t write_time(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return kept_time_value(data.ftLastWriteTime);
}

// The payload, path by path.
const std::map<std::wstring, std::string> kPayload = {
    {L"app.dll", "the module"},
    {L"data.bin", std::string(3000, 'd')},
    {L"same.txt", "same size, same time"},
    {L"sub\\config.ini", "[payload]\nkey=1\n"},
    {L"sub\\lib.dll", std::string(70000, 'l')},  // more than one read
};

class KeptRepair : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        base_ = make_scratch_directory(L"kept_repair");
        set_kept_name(kName);
        set_check_content(GetParam());
        wcscpy(run_directory, (base_ + L"\\onefile_1_000000_AAAAAAAAAAA").c_str());
        find_kept_directory();
        kept_ = kept_directory;
        // Around the kept directory: beside it, and a folder of its own
        // that holds a file of a payload file's name.
        write_bytes(base_ + L"\\canary.txt", "beside");
        CreateDirectoryW((base_ + L"\\neighbour").c_str(), nullptr);
        write_bytes(base_ + L"\\neighbour\\data.bin", "the neighbour's");
        // A first start's kept directory.
        unpack();
        ASSERT_EQ(keep_run_directory(), KeptOutcome::kept);
        release_kept_directory();
        ASSERT_FALSE(exists(run_directory));
    }
    void TearDown() override
    {
        release_kept_directory();
        free_kept_list(fresh_);
        set_check_content(false);
        set_kept_name(L"");
        remove_tree(base_);
    }

    // The payload as a start unpacks it into run_directory.
    void unpack()
    {
        const std::wstring run = run_directory;
        ASSERT_TRUE(CreateDirectoryW(run.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((run + L"\\sub").c_str(), nullptr));
        for (const auto& [path, bytes] : kPayload)
            write_bytes(run + L"\\" + path, bytes);
    }

    std::wstring kept(const std::wstring& relative) const { return kept_ + L"\\" + relative; }

    std::wstring base_;
    std::wstring kept_;
    KeptList fresh_{};
};

TEST_P(KeptRepair, RestoresThePayloadAndKeepsWhatIsTheUsers)
{
    const bool check_content = GetParam();
    // What the user and the application did to the kept directory.
    write_bytes(kept(L"data.bin"), "the user's data");
    DeleteFileW(kept(L"sub\\lib.dll").c_str());
    write_bytes(kept(L"sub\\config.ini"), "[user]\nkey=2\n");
    write_bytes(kept(L"sub\\config.ini.user-changed"), "the user's own file of that name");
    rewrite_keeping_time(kept(L"same.txt"), "SAME SIZE, SAME TIME");
    write_bytes(kept(L"notes.txt"), "the user's notes");
    write_bytes(kept(L"sub\\cache.db"), "written by the application");
    const std::vector<std::wstring> untouched = {L"sub\\config.ini.user-changed", L"notes.txt", L"sub\\cache.db"};
    std::map<std::wstring, std::pair<std::string, uint64_t>> before;
    for (const std::wstring& path : untouched)
        before[path] = {read_bytes(kept(path)), write_time(kept(path))};
    const uint64_t module_time = write_time(kept(L"app.dll"));

    // A later start has unpacked the payload afresh and repairs from it.
    unpack();
    ASSERT_TRUE(list_payload_files(run_directory, fresh_));
    HANDLE record = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    ASSERT_TRUE(repair_kept_directory(fresh_, run_directory, record, error)) << "error " << error;

    // The payload's files are the payload's; a file nobody changed stays
    // as it was.
    for (const auto& [path, bytes] : kPayload) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        if (path == L"same.txt" && !check_content)
            EXPECT_EQ(read_bytes(kept(path)), "SAME SIZE, SAME TIME");
        else
            EXPECT_EQ(read_bytes(kept(path)), bytes);
        EXPECT_EQ(read_bytes(std::wstring(run_directory) + L"\\" + path), bytes);  // the source stays complete
    }
    EXPECT_EQ(write_time(kept(L"app.dll")), module_time);
    // The user's changed copies, under the first free name.
    EXPECT_EQ(read_bytes(kept(L"data.bin.user-changed")), "the user's data");
    EXPECT_EQ(read_bytes(kept(L"sub\\config.ini.user-changed-2")), "[user]\nkey=2\n");
    EXPECT_EQ(read_bytes(kept(L"same.txt.user-changed")), check_content ? "SAME SIZE, SAME TIME" : "<missing>");
    EXPECT_FALSE(exists(kept(L"sub\\lib.dll.user-changed")));
    EXPECT_FALSE(exists(kept(L"app.dll.user-changed")));
    // The user's and the application's files, byte for byte and time.
    for (const std::wstring& path : untouched) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        EXPECT_EQ(read_bytes(kept(path)), before[path].first);
        EXPECT_EQ(write_time(kept(path)), before[path].second);
    }
    // Nothing more in the folder than the payload, the record and those.
    EXPECT_EQ(count_entries(kept_), 7 + (check_content ? 1 : 0));
    EXPECT_EQ(count_entries(kept(L"sub")), 5);
    // Around it.
    EXPECT_EQ(read_bytes(base_ + L"\\canary.txt"), "beside");
    EXPECT_EQ(read_bytes(base_ + L"\\neighbour\\data.bin"), "the neighbour's");
    EXPECT_EQ(count_entries(base_ + L"\\neighbour"), 1);

    // The record held is the repaired folder's, and the files match it.
    KeptList list{};
    ASSERT_TRUE(read_kept_record(record, kName, list));
    EXPECT_EQ(list.count, fresh_.count);
    EXPECT_TRUE(kept_files_match(list, kept_.c_str(), check_content));
    free_kept_list(list);
    CloseHandle(record);
}

INSTANTIATE_TEST_SUITE_P(ContentCheck, KeptRepair, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "on" : "off"; });

}  // namespace
