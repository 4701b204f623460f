// The kept directory's completion record: written for the payload's files,
// it reads back only as the record of the folder it names, and the files
// match it until a file's size, time or (with hashes) content changes; a
// record that is malformed, names another folder, or lists a path reaching
// outside the folder never reads back. Lookups ignore letter case, as the
// file system does.
#include "run_directory/kept_record.h"

#include "run_directory/kept_content_check.h"
#include "run_directory/kept_listing.h"

#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kFolderName[] = L"app_0123456789abcdef";

class KeptRecord : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = make_scratch_directory(L"kept_record");
        CreateDirectoryW((folder_ + L"\\sub").c_str(), nullptr);
        CreateDirectoryW((folder_ + L"\\sub\\deeper").c_str(), nullptr);
        write_bytes(folder_ + L"\\app.dll", "module");
        write_bytes(folder_ + L"\\sub\\data.txt", std::string(5000, 'd'));
        write_bytes(folder_ + L"\\sub\\deeper\\notes.txt", "notes");
        write_bytes(folder_ + L"\\sub.txt", "beside the folder");
    }
    void TearDown() override
    {
        free_kept_list(list_);
        remove_tree(folder_);
    }

    std::wstring record_path() const { return folder_ + L"\\" + kKeptRecordName; }

    // Lists the folder's files and writes their record, as a first start does.
    void write_record(bool with_content)
    {
        ASSERT_TRUE(list_payload_files(folder_.c_str(), list_));
        HANDLE record = CreateFileW(record_path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    0, nullptr);
        ASSERT_NE(record, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(write_kept_record(record, kFolderName, list_, folder_.c_str(), with_content));
        CloseHandle(record);
    }

    // Reads the record back under `name` and compares the files with it.
    bool matches(bool with_content, const wchar_t* name = kFolderName)
    {
        HANDLE record = CreateFileW(record_path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
        if (record == INVALID_HANDLE_VALUE)
            return false;
        KeptList read{};
        const bool result = read_kept_record(record, name, read) &&
                            kept_files_match(read, folder_.c_str(), with_content);
        free_kept_list(read);
        CloseHandle(record);
        return result;
    }

    std::wstring folder_;
    KeptList list_{};
};

TEST_F(KeptRecord, ListsThePayloadsFilesSortedWithoutRegardToCase)
{
    ASSERT_TRUE(list_payload_files(folder_.c_str(), list_));
    std::vector<std::wstring> paths;
    for (uint32_t i = 0; i < list_.count; ++i)
        paths.push_back(kept_file_path(list_, i));
    EXPECT_EQ(paths, (std::vector<std::wstring>{L"app.dll", L"sub.txt", L"sub\\data.txt", L"sub\\deeper\\notes.txt"}));
    EXPECT_EQ(list_.files[2].size, 5000u);
    EXPECT_GE(find_kept_file(list_, L"SUB\\Data.TXT"), 0);
    EXPECT_EQ(find_kept_file(list_, L"sub"), -1);
    EXPECT_EQ(find_kept_file(list_, L"sub\\data"), -1);
    EXPECT_TRUE(kept_list_holds_folder(list_, L"Sub"));
    EXPECT_TRUE(kept_list_holds_folder(list_, L"sub\\DEEPER"));
    EXPECT_FALSE(kept_list_holds_folder(list_, L"su"));
    EXPECT_FALSE(kept_list_holds_folder(list_, L"sub.txt"));
    EXPECT_FALSE(kept_list_holds_folder(list_, L"app.dll"));
    // Each folder begins once after the part shared with the file before.
    EXPECT_EQ(kept_shared_folders(list_, 0), 0u);
    EXPECT_EQ(kept_shared_folders(list_, 2), 0u);  // after "sub.txt": no whole folder shared
    EXPECT_EQ(kept_shared_folders(list_, 3), 4u);  // "sub\"
}

TEST_F(KeptRecord, MatchesTheFolderItWasWrittenFor)
{
    write_record(true);
    EXPECT_TRUE(matches(false));
    EXPECT_TRUE(matches(true));
    EXPECT_TRUE(matches(false, L"APP_0123456789ABCDEF"));
    // Not the record of another folder, even with the same files.
    EXPECT_FALSE(matches(false, L"app_0123456789abcdee"));
    EXPECT_FALSE(matches(false, L"app_0123456789abcdef.discard-1"));
}

TEST_F(KeptRecord, AChangedFileNoLongerMatches)
{
    struct Change {
        const char* what;
        void (*apply)(const std::wstring& folder);
    };
    const Change changes[] = {
        {"removed", [](const std::wstring& f) { DeleteFileW((f + L"\\sub\\data.txt").c_str()); }},
        {"another size", [](const std::wstring& f) { write_bytes(f + L"\\app.dll", "module, longer"); }},
        {"a newer time, same content", [](const std::wstring& f) {
             HANDLE file = CreateFileW((f + L"\\sub\\deeper\\notes.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
             FILETIME later;
             GetSystemTimeAsFileTime(&later);
             later.dwHighDateTime += 1;
             SetFileTime(file, nullptr, nullptr, &later);
             CloseHandle(file);
         }},
        {"a folder in its place", [](const std::wstring& f) {
             DeleteFileW((f + L"\\app.dll").c_str());
             CreateDirectoryW((f + L"\\app.dll").c_str(), nullptr);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        RemoveDirectoryW((folder_ + L"\\app.dll").c_str());
        write_bytes(folder_ + L"\\app.dll", "module");
        write_bytes(folder_ + L"\\sub\\data.txt", std::string(5000, 'd'));
        write_bytes(folder_ + L"\\sub\\deeper\\notes.txt", "notes");
        DeleteFileW(record_path().c_str());
        write_record(false);
        ASSERT_TRUE(matches(false));
        change.apply(folder_);
        EXPECT_FALSE(matches(false));
    }
}

TEST_F(KeptRecord, FilesTheRecordDoesNotListDoNotMatter)
{
    write_record(true);
    write_bytes(folder_ + L"\\written by the application.log", "log");
    write_bytes(folder_ + L"\\sub\\cache.bin", "cache");
    EXPECT_TRUE(matches(true));
}

TEST_F(KeptRecord, OnlyHashesSeeTheSameSizeAndTimeWithOtherContent)
{
    write_record(true);
    rewrite_keeping_time(folder_ + L"\\sub\\data.txt", std::string(5000, 'x'));
    EXPECT_TRUE(matches(false));
    EXPECT_FALSE(matches(true));
}

TEST_F(KeptRecord, ARecordWithoutHashesFailsTheContentCheck)
{
    write_record(false);
    EXPECT_TRUE(matches(false));
    EXPECT_FALSE(matches(true));
}

// The flag 1 marked hashes of an earlier kind: such a record reads as one
// without hashes, whatever its hash fields hold.
TEST_F(KeptRecord, TheEarlierHashesFlagReadsAsNoHashes)
{
    write_record(true);
    const std::string written = read_bytes(record_path());
    ASSERT_EQ(static_cast<unsigned char>(written[12]), kKeptRecordWithContent);
    for (const auto& [flags, hashed] : {std::pair{1, false}, std::pair{3, true}, std::pair{2, true}}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        std::string bytes = written;
        bytes[12] = static_cast<char>(flags);
        write_bytes(record_path(), bytes);
        EXPECT_TRUE(matches(false));
        EXPECT_EQ(matches(true), hashed);
    }
}

void put(std::string& bytes, uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<char>(value >> (8 * i)));
}

void put_units(std::string& bytes, const std::u16string& text)
{
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// One record entry for app.dll as it is, under `path`.
std::string entry(const std::wstring& folder, const std::u16string& path, uint32_t units_field)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW((folder + L"\\app.dll").c_str(), GetFileExInfoStandard, &data);
    std::string bytes;
    put(bytes, data.nFileSizeLow, 8);
    put(bytes, (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime,
        8);
    put(bytes, 0, 8);
    put(bytes, units_field, 4);
    put_units(bytes, path);
    return bytes;
}

std::string header(uint32_t count, const std::u16string& name = u"app_0123456789abcdef", const char* magic = "TWKEPT3",
                   uint64_t program = 0, uint64_t version = 0)
{
    std::string bytes(magic, 8);
    put(bytes, count, 4);
    put(bytes, 0, 4);
    put(bytes, program, 8);
    put(bytes, version, 8);
    put(bytes, name.size(), 4);
    put_units(bytes, name);
    return bytes;
}

TEST_F(KeptRecord, AMalformedRecordNeverReadsBack)
{
    const std::string good = entry(folder_, u"app.dll", 7);
    struct Case {
        const char* what;
        std::string bytes;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"well formed", header(1) + good, true},
        {"the record of an earlier launcher", header(1, u"app_0123456789abcdef", "TWKEPT1") + good, false},
        {"the record of a launcher without program identities", header(1, u"app_0123456789abcdef", "TWKEPT2") + good,
         false},
        {"another folder's", header(1, u"app_0123456789abcdee") + good, false},
        {"no folder name", header(1, u"") + good, false},
        {"count beyond the entries", header(2) + good, false},
        {"bytes after the last entry", header(1) + good + "x", false},
        {"path cut short", header(1) + entry(folder_, u"app.dl", 7), false},
        {"path beyond the end", header(1) + entry(folder_, u"app.dll", 9), false},
        {"empty path", header(1) + entry(folder_, u"", 0), false},
        {"drive", header(1) + entry(folder_, u"C:\\app.dll", 10), false},
        {"outside the folder", header(1) + entry(folder_, u"..\\app.dll", 10), false},
        {"one file twice", header(2) + good + entry(folder_, u"APP.dll", 7), false},
        {"header cut short", header(1).substr(0, 12), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(record_path(), c.bytes);
        EXPECT_EQ(matches(false), c.matches);
    }
}

}  // namespace
