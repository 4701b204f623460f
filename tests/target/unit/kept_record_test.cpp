// The kept directory's completion record: written for a folder, it matches
// that folder until a file's size, time or (with hashes) content changes;
// a record that is malformed, or that names a path reaching outside the
// folder, never matches.
#include "run_directory/kept_record.h"

#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Makes a small folder, records its state, then alters a file or the record and checks whether the
// two still agree. Records come either from write_kept_record or, for malformed input, from header
// and entry, which assemble the bytes by hand. The fixture's matches opens the record and passes
// it on with a flag that adds the content check to the cheaper comparison. Files and hand-made
// records are both written through write_bytes, which replaces what was there.
void write_bytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// Each test gets its own folder with one file at the top and one in a subfolder, so a written
// record has to cover nested paths.
class KeptRecord : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = make_scratch_directory(L"kept_record");
        CreateDirectoryW((folder_ + L"\\sub").c_str(), nullptr);
        write_bytes(folder_ + L"\\app.dll", "module");
        write_bytes(folder_ + L"\\sub\\data.txt", std::string(5000, 'd'));
    }
    void TearDown() override { remove_tree(folder_); }

    // `below` is appended to the folder as it stands, so it needs its leading backslash, as in
    // "\sub". A record that cannot be opened counts as no match. The handle stays owned here and
    // is closed after the comparison.
    bool matches(bool with_content, const std::wstring& below = L"")
    {
        const std::wstring directory = folder_ + below;
        HANDLE record = CreateFileW((directory + L"\\" + kKeptRecordName).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        if (record == INVALID_HANDLE_VALUE)
            return false;
        const bool result = kept_record_matches(record, directory.c_str(), with_content);
        CloseHandle(record);
        return result;
    }

    // Keeps the file's last-write time, as a copy that keeps times would.
    void rewrite_keeping_time(const std::wstring& path, const std::string& bytes)
    {
        // The time has to be read before the rewrite, which gives the file a new one; it is put
        // back through a second handle that asks only for attribute access.
        WIN32_FILE_ATTRIBUTE_DATA before;
        ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &before));
        write_bytes(path, bytes);
        HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        SetFileTime(file, nullptr, nullptr, &before.ftLastWriteTime);
        CloseHandle(file);
    }

    std::wstring folder_;
};

TEST_F(KeptRecord, MatchesTheFolderItWasWrittenFor)
{
    ASSERT_TRUE(write_kept_record(folder_.c_str(), true));
    EXPECT_TRUE(matches(false));
    EXPECT_TRUE(matches(true));
    // Written once: a second record of that name is refused.
    EXPECT_FALSE(write_kept_record(folder_.c_str(), true));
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
        {"a folder in its place", [](const std::wstring& f) {
             DeleteFileW((f + L"\\app.dll").c_str());
             CreateDirectoryW((f + L"\\app.dll").c_str(), nullptr);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // write_kept_record refuses to replace a record, so the one from the previous case has to
        // go first.
        DeleteFileW((folder_ + L"\\" + kKeptRecordName).c_str());
        // A case may leave a folder named app.dll, which write_bytes could not open as a file. On
        // a plain file this call fails and changes nothing.
        RemoveDirectoryW((folder_ + L"\\app.dll").c_str());
        write_bytes(folder_ + L"\\app.dll", "module");
        write_bytes(folder_ + L"\\sub\\data.txt", std::string(5000, 'd'));
        // Written after the files are restored and before the change, and without hashes, so the
        // plain comparison alone must notice each change.
        ASSERT_TRUE(write_kept_record(folder_.c_str(), false));
        change.apply(folder_);
        EXPECT_FALSE(matches(false));
    }
}

TEST_F(KeptRecord, OnlyHashesSeeTheSameSizeAndTimeWithOtherContent)
{
    ASSERT_TRUE(write_kept_record(folder_.c_str(), true));
    // The 5,000 bytes stay 5,000 and the time is restored, which leaves the content as the only
    // difference.
    rewrite_keeping_time(folder_ + L"\\sub\\data.txt", std::string(5000, 'x'));
    EXPECT_TRUE(matches(false));
    EXPECT_FALSE(matches(true));
}

TEST_F(KeptRecord, ARecordWithoutHashesFailsTheContentCheck)
{
    // No file is touched here: the content check fails because the record holds no hashes to
    // compare with.
    ASSERT_TRUE(write_kept_record(folder_.c_str(), false));
    EXPECT_TRUE(matches(false));
    EXPECT_FALSE(matches(true));
}

// One record entry for app.dll as it is, under `path`.
std::string entry(const std::wstring& folder, const std::u16string& path, uint32_t units_field)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW((folder + L"\\app.dll").c_str(), GetFileExInfoStandard, &data);
    std::string bytes;
    // Appends the low `count` bytes of the value, lowest first: 7 in four bytes becomes 07 00 00
    // 00.
    auto put = [&](uint64_t value, int count) {
        for (int i = 0; i < count; ++i)
            bytes.push_back(static_cast<char>(value >> (8 * i)));
    };
    // The low half of the size is enough, since app.dll holds only six bytes in the tests that use
    // this.
    put(data.nFileSizeLow, 8);
    put((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime, 8);
    put(0, 8);
    // The path length in UTF-16 units is passed separately from the path, so a case can state a
    // wrong one. A correct entry for app.dll takes 28 bytes of fields and 14 of path.
    put(units_field, 4);
    bytes.append(reinterpret_cast<const char*>(path.data()), path.size() * 2);
    return bytes;
}

std::string header(uint32_t count)
{
    // The length of 8 takes in the literal's terminator after its seven characters. With the count
    // and four zero bytes the header is 16 bytes long.
    std::string bytes("TWKEPT1", 8);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>(count >> (8 * i)));
    bytes.append(4, '\0');
    return bytes;
}

TEST_F(KeptRecord, AMalformedRecordNeverMatches)
{
    const std::string good = entry(folder_, u"app.dll", 7);
    struct Case {
        const char* what;
        std::string bytes;
        bool matches;
    };
    // The first case shows that hand-made bytes can match, so each later one fails for its own
    // defect. "app.dl" supplies 12 bytes where 7 units need 14, and a stated 9 units need 18 where
    // 14 remain. The drive path has its correct length of 10, so only its form is wrong. The last
    // case stops after the count.
    const std::vector<Case> cases = {
        {"well formed", header(1) + good, true},
        {"other magic", "TWKEPT2" + header(1).substr(7) + good, false},
        {"count beyond the entries", header(2) + good, false},
        {"bytes after the last entry", header(1) + good + "x", false},
        {"path cut short", header(1) + entry(folder_, u"app.dl", 7), false},
        {"path beyond the end", header(1) + entry(folder_, u"app.dll", 9), false},
        {"empty path", header(1) + entry(folder_, u"", 0), false},
        {"drive", header(1) + entry(folder_, u"C:\\app.dll", 10), false},
        {"header cut short", header(1).substr(0, 12), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(folder_ + L"\\" + kKeptRecordName, c.bytes);
        EXPECT_EQ(matches(false), c.matches);
    }
}

// "..\app.dll" from sub names a file that is there, as recorded: refused
// all the same, since it lies outside the folder.
TEST_F(KeptRecord, APathOutsideTheFolderNeverMatches)
{
    // The length of 10 units is correct, so the entry is well formed and the refusal can come only
    // from where the path leads.
    const std::string bytes = header(1) + entry(folder_, u"..\\app.dll", 10);
    write_bytes(folder_ + L"\\sub\\" + kKeptRecordName, bytes);
    EXPECT_FALSE(matches(false, L"\\sub"));
    // The same entry from the folder itself matches: only the path differs.
    write_bytes(folder_ + L"\\" + kKeptRecordName, header(1) + entry(folder_, u"app.dll", 7));
    EXPECT_TRUE(matches(false));
}

}  // namespace
